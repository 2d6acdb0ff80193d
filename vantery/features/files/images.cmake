# Pictures made small before they are sent: the JPEG writer and the blurhash codec (plain C++),
# and the services over Qt's image readers: thumbnails, the photo downscaler, image facts and
# avatar pictures.
vantery_add_library(vantery_feature_files_images
  SOURCES
    domain/blurhash.h domain/blurhash.cpp
    domain/image_meta.h domain/thumbnail_upload.h
    domain/picked_file.h
    data/jpeg_encoder.h data/jpeg_encoder.cpp
    data/thumbnail_maker.h data/thumbnail_maker.cpp
    data/photo_downscale.h data/photo_downscale.cpp
    presentation/image_tools.h presentation/image_tools.cpp
  DEPS vantery_core_providers)

# The encoder's inner loops (transform, quantisation) are written for the vectoriser.
set_source_files_properties(data/jpeg_encoder.cpp PROPERTIES COMPILE_OPTIONS "-O3")

vantery_add_test(files_images_tests
  SOURCES domain/blurhash_test.cpp data/jpeg_encoder_test.cpp presentation/image_tools_test.cpp
          data/photo_downscale_test.cpp
  DEPS vantery_feature_files_images)

vantery_add_benchmark(files_images_benchmark
  SOURCES tests/images_benchmark.cpp
  DEPS vantery_feature_files_images)
