/*
 * Builds without the speech module get empty callbacks and only a log description.
 */
#include "speech_bridge.h"

namespace lexora {

SpeechParts make_speech_parts(db::Database&, const SpeechSetup&) {
  SpeechParts parts;
  parts.description = "no speech module built: live streams and file transcription are unavailable";
  return parts;
}

}  // namespace lexora
