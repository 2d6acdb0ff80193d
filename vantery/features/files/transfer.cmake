# File bytes to and from the object store: the file functions' repository, the upload flow of
# screens with its progress, and what screens know of a file.
vantery_add_library(vantery_feature_files_transfer
  SOURCES
    data/file_repository.h data/file_repository.cpp
    application/upload_state.h application/upload_state.cpp
    application/upload_flow.h application/upload_flow.cpp
    application/upload_progress.h application/upload_progress.cpp
    application/file_info_loader.h application/file_info_loader.cpp
  DEPS vantery_core_files vantery_models_chat vantery_feature_files_images vantery_core_supabase
       vantery_core_connectivity vantery_core_providers vantery_core_logging vantery_core_local_db_store
       vantery_feature_orgs)

vantery_add_test(files_transfer_tests
  SOURCES data/file_repository_test.cpp application/upload_flow_test.cpp application/file_info_loader_test.cpp
  DEPS vantery_feature_files_transfer vantery_stand_in_backend vantery_test_keychain vantery_core_local_db_open)

vantery_add_benchmark(files_transfer_benchmark SOURCES application/file_info_benchmark.cpp
  DEPS vantery_feature_files_transfer vantery_core_local_db_store vantery_core_local_db_open vantery_core_outbox)
