# Files kept on the device for screens: cached pictures, thumbnails, avatars and copies, the
# background prefetch, and the download action that saves a file to Downloads.
vantery_add_library(vantery_feature_files_cache
  SOURCES
    application/cached_files.h application/cached_files.cpp
    application/cache_prefetcher.h application/cache_prefetcher.cpp
    application/file_download.h application/file_download.cpp
  DEPS vantery_feature_files_transfer vantery_feature_files_saving vantery_feature_profiles vantery_core_file_cache
       vantery_core_files vantery_core_outbox vantery_core_connectivity vantery_core_logging vantery_core_clock
       vantery_core_errors vantery_core_widgets vantery_l10n)

vantery_add_test(files_cache_tests
  SOURCES tests/cached_files_test.cpp tests/cache_prefetcher_test.cpp
  DEPS vantery_feature_files_cache vantery_core_local_db_open vantery_test_support)
