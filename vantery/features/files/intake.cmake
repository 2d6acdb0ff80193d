# Files coming in from pickers, pastes, drops and the keyboard: the vocabulary of file types and
# limits, the offered-file records and names, and text previews (plain C++ over Qt Core).
vantery_add_library(vantery_feature_files_intake_domain
  SOURCES
    domain/file_types.h domain/file_types.cpp
    domain/file_models.h domain/file_models.cpp
    domain/file_intake.h domain/file_intake.cpp
    domain/text_preview.h domain/text_preview.cpp)

vantery_add_test(files_intake_domain_tests
  SOURCES tests/file_vocabulary_test.cpp tests/file_intake_names_test.cpp tests/text_preview_test.cpp
  DEPS vantery_feature_files_intake_domain vantery_test_support)

# The checks and preparation of offered files, picked local files, HEIC decoding (libheif),
# the clipboard and drop readers and the system pickers.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBHEIF REQUIRED IMPORTED_TARGET libheif)
vantery_add_library(vantery_feature_files_intake
  SOURCES
    data/intake_errors.h data/intake_errors.cpp
    data/local_picked_file.h data/local_picked_file.cpp
    data/attachment_checks.h data/attachment_checks.cpp
    data/heic_decoding.h data/heic_decoding.cpp
    data/clipboard_intake.h data/clipboard_intake.cpp
    data/file_picker_service.h data/file_picker_service.cpp
    presentation/file_intake_widgets.h presentation/file_intake_widgets.cpp
  DEPS vantery_feature_files_intake_domain vantery_feature_files_data vantery_core_files vantery_core_app_exception vantery_core_logging
       vantery_core_l10n_formats vantery_core_providers vantery_core_theme vantery_core_clock vantery_l10n
       Qt6::Concurrent Qt6::Widgets PkgConfig::LIBHEIF)

vantery_add_test(files_intake_tests
  SOURCES tests/attachment_checks_test.cpp tests/clipboard_intake_test.cpp tests/heic_decoding_test.cpp
          tests/file_pickers_test.cpp
  DEPS vantery_feature_files_intake vantery_test_support)
if(TARGET files_intake_tests)
  vantery_test_paths(files_intake_tests VANTERY_TEST_DATA_DIR ${PROJECT_SOURCE_DIR}/tests/data)
endif()
