# Facts of picked videos (length, size, poster thumbnail, blurhash) read through the video tools.
vantery_add_library(vantery_feature_files_video
  SOURCES data/video_inspector.h data/video_inspector.cpp
  DEPS vantery_feature_files_images vantery_feature_files_intake_domain vantery_core_media vantery_core_clock
       vantery_core_logging vantery_video_tools Qt6::Concurrent)

vantery_add_test(files_video_tests
  SOURCES tests/video_inspector_test.cpp
  DEPS vantery_feature_files_video)
