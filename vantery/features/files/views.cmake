# What messages show of their files: the picture cache and its image sources, the blurhash
# placeholder, file kinds and names, opening and downloading, text previews, and the photo and
# image viewers. The message list paints them (features/messages/presentation/timeline).
find_package(Qt6 6.4 REQUIRED COMPONENTS Multimedia)

vantery_add_library(vantery_feature_files_views
  SOURCES
    domain/image_display.h
    presentation/remote_file_image.h presentation/remote_file_image.cpp
    presentation/link_preview_pictures.h presentation/link_preview_pictures.cpp
    presentation/image_attachment.h
    presentation/file_opening.h presentation/file_opening.cpp
    presentation/attachment_view.h presentation/attachment_view.cpp
    presentation/photo_viewer.h presentation/photo_viewer.cpp
    presentation/avatar_pictures.h presentation/avatar_pictures.cpp
    presentation/video/playback_source.h presentation/video/playback_source.cpp
    presentation/video/playback.h presentation/video/playback.cpp
    presentation/video/video_session.h presentation/video/video_session.cpp
    presentation/video/video_player_frame.h presentation/video/video_player_frame.cpp
    presentation/video/pending_video.h presentation/video/pending_video.cpp
    presentation/message_video.h presentation/message_video.cpp
    presentation/queued_uploads.h
    application/local_video_previews.h application/local_video_previews.cpp
  DEPS vantery_feature_files_cache vantery_feature_files_transfer vantery_feature_files_saving vantery_feature_files_intake_domain
       vantery_feature_files_images vantery_core_file_cache vantery_core_files
       vantery_core_media vantery_core_clock vantery_core_outbox vantery_core_local_db_lifecycle vantery_core_connectivity vantery_core_errors vantery_core_links vantery_core_widgets
       vantery_core_theme vantery_feature_auth vantery_feature_orgs vantery_feature_link_previews vantery_l10n Qt6::Concurrent Qt6::Widgets Qt6::Multimedia)

vantery_add_test(files_views_tests
  SOURCES presentation/attachment_view_test.cpp presentation/file_opening_test.cpp tests/picture_repository.h
          tests/counting_video_sources.h
          presentation/video/video_playback_test.cpp presentation/video/video_session_test.cpp
          presentation/video/pending_video_test.cpp
  DEPS vantery_feature_files_views vantery_stand_in_backend vantery_test_support Qt6::Test)
