# Files kept on the disk: downloads saved under free names, the saved toast, and the temporary
# copies' providers.
vantery_add_library(vantery_feature_files_saving
  SOURCES
    data/file_saver.h data/file_saver.cpp
    presentation/saved_toast.h presentation/saved_toast.cpp
    application/file_saving_providers.h application/file_saving_providers.cpp
  DEPS vantery_core_file_cache vantery_core_app_exception vantery_core_errors vantery_core_links vantery_core_widgets
       vantery_core_clock vantery_core_supabase vantery_feature_auth vantery_feature_orgs vantery_l10n
       vantery_core_method_channel)

vantery_add_test(files_saving_tests
  SOURCES tests/file_saver_test.cpp
  DEPS vantery_feature_files_saving vantery_test_support)
