#pragma once

namespace vantery::projects {

// The built-in project templates as one JSON document (UTF-8).
const char *projectTemplateDocument();

}  // namespace vantery::projects
