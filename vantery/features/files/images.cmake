# Pictures made small before they are sent: the JPEG writer and the blurhash codec (plain C++),
# and the services over Qt's image readers.
vantery_add_library(vantery_feature_files_images
  SOURCES
    domain/blurhash.h domain/blurhash.cpp
    data/jpeg_encoder.h data/jpeg_encoder.cpp)

vantery_add_test(files_images_tests
  SOURCES domain/blurhash_test.cpp data/jpeg_encoder_test.cpp
  DEPS vantery_feature_files_images)

vantery_add_benchmark(files_images_benchmark
  SOURCES tests/images_benchmark.cpp
  DEPS vantery_feature_files_images)

# The encoder's inner loops (transform, quantisation) are written for the vectoriser.
set_source_files_properties(data/jpeg_encoder.cpp PROPERTIES COMPILE_OPTIONS "-O3")
