// What the media layer's FFmpeg files share: FFmpeg's words for a failure,
// and its own notes kept off stderr.
#include <string>

#include "platform/media/media_parts.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace velmo::media {

std::string ffmpegMessage(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

void quietFFmpeg() {
  static const bool once = [] {
    av_log_set_level(AV_LOG_QUIET);
    return true;
  }();
  (void)once;
}

}  // namespace velmo::media
