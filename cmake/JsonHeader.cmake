# The JSON library's header defines its string literals ("..."_json, "..."_json_pointer) as inline
# functions that parse into nlohmann::json, and g++ instantiates that parser in every file that
# includes the header, used or not: 0.6 to 0.9 s of CPU in each of about 300 compiles. Our code
# uses neither literal. Every target looks in the generated include folder before the system's and
# finds there the installed header with those two functions declared and not defined: a use of
# the literals fails to build, nothing else changes. An installed header of another shape is used
# as it is.
get_target_property(_json_includes nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
find_file(_json_header nlohmann/json.hpp HINTS ${_json_includes} NO_CACHE NO_DEFAULT_PATH)
if(NOT _json_header)
  find_file(_json_header nlohmann/json.hpp NO_CACHE)
endif()
set(_json_copy ${PROJECT_BINARY_DIR}/generated/nlohmann/json.hpp)
set(_json_text "")
if(_json_header)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_json_header})
  file(READ ${_json_header} _json_text)
endif()
set(_json_shaped TRUE)
function(_vantery_json_declare_only signature body)
  string(FIND "${_json_text}" "${signature}${body}" _at)
  if(_at EQUAL -1)
    set(_json_shaped FALSE PARENT_SCOPE)
  else()
    string(REPLACE "${signature}${body}" "${signature};" _text "${_json_text}")
    set(_json_text "${_text}" PARENT_SCOPE)
  endif()
endfunction()
_vantery_json_declare_only("inline nlohmann::json operator \"\" _json(const char* s, std::size_t n)"
  "\n{\n    return nlohmann::json::parse(s, s + n);\n}")
_vantery_json_declare_only("inline nlohmann::json::json_pointer operator \"\" _json_pointer(const char* s, std::size_t n)"
  "\n{\n    return nlohmann::json::json_pointer(std::string(s, n));\n}")
if(_json_shaped)
  set(_json_text "// Made at configure time from ${_json_header} (cmake/JsonHeader.cmake).\n#pragma GCC system_header\n${_json_text}")
  set(_json_old "")
  if(EXISTS ${_json_copy})
    file(READ ${_json_copy} _json_old)
  endif()
  if(NOT _json_old STREQUAL _json_text)
    file(WRITE ${_json_copy} "${_json_text}")
  endif()
else()
  file(REMOVE ${_json_copy})
  message(STATUS "nlohmann/json.hpp is not of the expected shape: used as installed")
endif()
