/*
 * Turns audio into 16 kHz mono signed 16-bit samples for the recogniser and reports failure
 * through Decoded::error rather than by throwing. WAV bytes are handled in process: decode_wav
 * walks the RIFF chunks and converts each sample to a float near [-1, 1). to_target then averages
 * the channels and resamples by linear interpolation. Any other file goes to an ffmpeg child
 * process, which is asked to write that same format to a pipe. The pipe is read up to four hours
 * of audio.
 */
#include "media/audio.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

extern char** environ;

namespace lexora::media {
namespace {

// Assembles little-endian integers byte by byte, so neither host byte order nor alignment matters.
std::uint32_t le32(const char* p) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(p[0])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(p[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(p[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(p[3])) << 24;
}
std::uint16_t le16(const char* p) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[1]) << 8);
}

// 16000 samples per second, 2 bytes each, 3600 seconds, 4 hours: 460,800,000 bytes.
constexpr std::size_t kMaxPcmBytes = std::size_t{kTargetRate} * 2 * 3600 * 4;  // four hours

}  // namespace

bool looks_like_wav(std::string_view b) {
  return b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WAVE";
}

// channels must be at least 1 because it divides the sample count; decode_wav only calls this with
// 1 to 16 channels.
std::vector<std::int16_t> to_target(const std::vector<float>& in, int channels, int rate) {
  // A trailing partial frame is dropped.
  std::size_t frames = in.size() / static_cast<std::size_t>(channels);
  std::vector<float> mono(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = 0;
    for (int c = 0; c < channels; ++c) sum += in[f * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)];
    mono[f] = sum / static_cast<float>(channels);
  }
  std::vector<std::int16_t> out;
  if (frames == 0) return out;
  // step is the number of input frames per output sample. At 48000 Hz, step is 3 and every third
  // frame is taken. At 44100 Hz, step is 2.75625, so output 1 sits at 2.75625 and blends mono[2]
  // and mono[3] with frac 0.75625.
  const double step = static_cast<double>(rate) / kTargetRate;
  const auto n = static_cast<std::size_t>(std::floor(static_cast<double>(frames) / step));
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    double pos = static_cast<double>(i) * step;
    auto k = static_cast<std::size_t>(pos);
    double frac = pos - static_cast<double>(k);
    double a = mono[k];
    // The last input frame has no right neighbour, so it is used as is.
    double b = k + 1 < frames ? static_cast<double>(mono[k + 1]) : a;
    // Scaled so that -1.0 maps to -32768; values at or above 1.0 clamp to 32767.
    double v = std::clamp((a + (b - a) * frac) * 32768.0, -32768.0, 32767.0);
    out.push_back(static_cast<std::int16_t>(std::lround(v)));
  }
  return out;
}

Decoded decode_wav(std::string_view b) {
  Decoded d;
  if (!looks_like_wav(b)) {
    d.error = "not a WAV file";
    return d;
  }
  int format = 0, channels = 0, rate = 0, bits = 0;
  std::string_view data;
  bool have_fmt = false, have_data = false;
  // Chunks start after the 12-byte RIFF header. Each chunk has a 4-byte id, a 4-byte little-endian
  // size and a body padded to an even length.
  std::size_t pos = 12;
  while (pos + 8 <= b.size()) {
    std::string_view id = b.substr(pos, 4);
    std::size_t size = le32(b.data() + pos + 4);
    std::size_t body = pos + 8;
    std::size_t avail = std::min(size, b.size() - body);  // a truncated last chunk is read as far as it goes
    if (id == "fmt ") {
      // A fmt chunk shorter than the 16 bytes read below ends the walk, and the missing-chunk
      // error follows.
      if (avail < 16) break;
      format = le16(b.data() + body);
      channels = le16(b.data() + body + 2);
      rate = static_cast<int>(le32(b.data() + body + 4));
      bits = le16(b.data() + body + 14);
      // 0xFFFE is the WAV extensible tag; its subformat begins at body offset 24, and the first
      // two bytes there hold the real tag (1 integer PCM, 3 float).
      if (format == 0xFFFE && avail >= 26) format = le16(b.data() + body + 24);
      have_fmt = true;
    } else if (id == "data") {
      data = b.substr(body, avail);
      have_data = true;
      // The walk stops at the first data chunk, so a fmt chunk placed after it is never seen.
      break;
    }
    // Odd sizes carry one pad byte.
    pos = body + size + (size & 1);
  }
  if (!have_fmt || !have_data) {
    d.error = "the WAV file has no format or data chunk";
    return d;
  }
  if (channels < 1 || channels > 16 || rate < 1000 || rate > 384000) {
    d.error = "unsupported WAV channel count or sample rate";
    return d;
  }
  const bool is_float = format == 3 && bits == 32;
  const bool is_int = format == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
  if (!is_float && !is_int) {
    d.error = "unsupported WAV sample format";
    return d;
  }
  const std::size_t width = static_cast<std::size_t>(bits) / 8;
  // Rounds down to whole frames; 1003 bytes of 16-bit stereo gives 1003/2/2*2 = 500 samples.
  const std::size_t count = data.size() / width / static_cast<std::size_t>(channels) * static_cast<std::size_t>(channels);
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    const char* p = data.data() + i * width;
    float v = 0;
    if (is_float) {
      std::uint32_t u = le32(p);
      std::memcpy(&v, &u, 4);
      // NaN or infinite floats become silence.
      if (!std::isfinite(v)) v = 0;
    } else if (bits == 8) {
      // 8-bit WAV samples are unsigned and centred on 128.
      v = (static_cast<float>(static_cast<unsigned char>(p[0])) - 128.0f) / 128.0f;
    } else if (bits == 16) {
      v = static_cast<float>(static_cast<std::int16_t>(le16(p))) / 32768.0f;
    } else if (bits == 24) {
      // The three bytes fill the top of a 32-bit value so its sign bit is the sample's, then the
      // same 2^31 scale as 32-bit samples applies.
      std::int32_t x = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<unsigned char>(p[0])) << 8 |
                                                 static_cast<std::uint32_t>(static_cast<unsigned char>(p[1])) << 16 |
                                                 static_cast<std::uint32_t>(static_cast<unsigned char>(p[2])) << 24);
      v = static_cast<float>(x) / 2147483648.0f;
    } else {
      v = static_cast<float>(static_cast<std::int32_t>(le32(p))) / 2147483648.0f;
    }
    samples[i] = v;
  }
  d.pcm = to_target(samples, channels, rate);
  return d;
}

Decoded decode_with_ffmpeg(const std::filesystem::path& file) {
  Decoded d;
  int out[2];
  // O_CLOEXEC keeps both ends out of any other child; the dup2 onto fd 1 gives ffmpeg a copy
  // without the flag.
  if (pipe2(out, O_CLOEXEC) != 0) {
    d.error = "cannot create a pipe";
    return d;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // Nothing else of the service's (sockets, database, other children's pipes) reaches ffmpeg.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  std::string path = file.string();
  // Arguments go straight to exec: no shell sees the file name.
  std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "s16le", "-ac", "1",
                                   "-ar", std::to_string(kTargetRate), "pipe:1"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp searches PATH; any spawn failure is reported as ffmpeg missing.
  int rc = posix_spawnp(&pid, "ffmpeg", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent drops its write end so that read returns 0 once ffmpeg exits; while the parent
  // holds it, read would never see end of file.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    d.error = "ffmpeg is not installed; only WAV files can be decoded";
    return d;
  }
  std::string bytes;
  char buf[65536];
  bool too_long = false;
  while (true) {
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (bytes.size() + static_cast<std::size_t>(n) > kMaxPcmBytes) {
      too_long = true;
      // The child is killed so it does not stay blocked writing to a pipe nobody reads; waitpid
      // below still reaps it.
      kill(pid, SIGKILL);
      break;
    }
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = 0;
  // Reaps the child in every case, retrying after signal interruptions.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Checked first, because the killed child's status would otherwise be reported as a decode
  // failure.
  if (too_long) {
    d.error = "the audio is longer than four hours";
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    d.error = "ffmpeg could not decode the file";
  } else {
    // An odd final byte is dropped.
    d.pcm.resize(bytes.size() / 2);
    std::memcpy(d.pcm.data(), bytes.data(), d.pcm.size() * 2);
  }
  return d;
}

}  // namespace lexora::media
