/*
 * Implements chunked uploads and file transcription tasks. A client takes an id and key from
 * upload_init, asks upload_url for each part's address and sends each part to upload_part, which
 * checks only the id in that address. upload_complete then joins the listed parts into
 * data_dir/uploads/<id>/file, which upload_file serves. media_submit accepts that file's URL and
 * queues run_media_task on a worker, which decodes, transcribes and optionally translates it into
 * a record while media_status reports the TaskStatus. upload_status and upload_abort let a client
 * resume or drop an upload.
 */
#include <fstream>

#include "api/app.h"
#include "http/multipart.h"
#include "http/url.h"
#include "media/audio.h"
#include "util/crypto.h"

namespace lexora::api {
namespace {

// 5 MiB (5 << 20 = 5242880 bytes), used when upload_init gets no chunk_size.
constexpr std::int64_t kDefaultChunk = 5 << 20;
// Parts are numbered 1 to kMaxParts; both upload_url and upload_part reject any other number.
constexpr std::int64_t kMaxParts = 10000;

// Where the assembled file of an upload is served.
std::string file_url(const std::string& origin, const std::string& upload_id, const std::string& file_name) {
  // An empty stored file_name is served under the name "audio". The name is percent-encoded
  // because it forms a path segment, and upload_file looks only at the id before it.
  return origin + "/files/" + upload_id + "/" + http::percent_encode(file_name.empty() ? std::string("audio") : file_name);
}

// These values are stored in media_tasks.status and sent to clients as numbers. media_submit
// inserts 1, run_media_task sets 2, and the task ends at 3, 4 or 5.
enum TaskStatus { kUploaded = 1, kTranscribing = 2, kParseFail = 3, kSuccess = 4, kTranscribeFail = 5 };

// Files are written in slices: one write of megabytes is milliseconds in the kernel, where the
// thread cannot be preempted on kernels built without kernel preemption, and small requests
// then waited for it.
constexpr std::size_t kWriteSlice = 256u << 10;

// Appends the file at `from` to `out`, block by block.
bool append_file(const std::filesystem::path& from, std::ofstream& out) {
  // Returns false when the part cannot be opened, which upload_complete reports as a missing part.
  std::ifstream in(from, std::ios::binary);
  if (!in) return false;
  std::vector<char> block(kWriteSlice);
  // The last read sets eof with a short gcount, and those bytes are still written. Reaching eof is
  // not a failure; only badbit on the input or any failure of `out` is.
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    out.write(block.data(), in.gcount());
  }
  return !in.bad() && static_cast<bool>(out);
}

std::string str_field(const json& body, const char* key) {
  // A missing key and a non-string value both give an empty string, so callers handle one case. An
  // empty key or upload id then matches no row.
  return body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : std::string();
}

// Server-made ids are lower-case hex; anything else never names a folder.
bool is_hex_id(const std::string& s) {
  // The 64-character cap and the hex alphabet keep '/', '.' and other path characters out of
  // folder names built from an id.
  return !s.empty() && s.size() <= 64 && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
}

}  // namespace

Response App::upload_init(Ctx& ctx) {
  std::string name = str_field(ctx.body, "file_name");
  if (name.size() > 255) return fail(codes::kBadRequest, "file_name is too long");
  // chunk_size may arrive as a number or a numeric string. Values out of range are refused, not
  // clamped.
  std::int64_t chunk = int_field(ctx.body, "chunk_size").value_or(kDefaultChunk);
  // The upper bound leaves 64 KiB of the part route's body limit beyond a full chunk, so a chunk
  // of the agreed size plus that many other body bytes stays under the limit.
  if (chunk < 1024 || chunk > static_cast<std::int64_t>(body_limit("/enhance/uploader/part")) - 65536) {
    return fail(codes::kBadRequest, "chunk_size is out of range");
  }
  // The upload id is both the capability in part and file addresses and the folder name. The key
  // must be repeated alongside it in later authenticated calls.
  std::string upload_id = util::random_hex(16);
  std::string key = "media/" + util::random_hex(16);
  db::Database::Tx tx(db_);
  auto s = tx.prepare(
      "INSERT INTO uploads(upload_id, upload_key, uid, file_name, chunk_size, created) VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
  s.bind(1, upload_id).bind(2, key).bind(3, ctx.uid).bind(4, name).bind(5, chunk).bind(6, util::now_s());
  s.run();
  tx.commit();
  // parent_id is only a fresh suggestion for the record the client may later submit; nothing
  // stores it here.
  return ok(json{{"key", key}, {"upload_id", upload_id}, {"chunk_size", chunk}, {"parent_id", "file_" + util::uuid4()}});
}

Response App::upload_url(Ctx& ctx) {
  std::string key = str_field(ctx.body, "key");
  std::string upload_id = str_field(ctx.body, "upload_id");
  auto part = int_field(ctx.body, "part_number");
  // A part address is handed out only for the caller's own upload with the matching key.
  if (!part || *part < 1 || *part > kMaxParts) return fail(codes::kBadRequest, "part_number must be 1 to 10000");
  db::Database::Tx tx(db_);
  auto s = tx.prepare("SELECT completed FROM uploads WHERE upload_id=?1 AND upload_key=?2 AND uid=?3");
  s.bind(1, upload_id).bind(2, key).bind(3, ctx.uid);
  if (!s.step()) return fail(codes::kNotFound, "no such upload");
  if (s.i64(0) != 0) return fail(codes::kConflict, "the upload is already complete");
  // The address carries only the upload id and part number, which is all upload_part checks.
  return ok(json{{"url", public_origin() + "/enhance/uploader/part?upload_id=" + http::percent_encode(upload_id) +
                             "&part_number=" + std::to_string(*part)}});
}

Response App::upload_part(Ctx& ctx) {
  std::string upload_id = ctx.req.param("upload_id");
  std::int64_t part = 0;
  try {
    std::size_t used = 0;
    std::string pn = ctx.req.param("part_number");
    // Trailing text, as in "3a", uses 1 of 2 characters, so part is reset to 0 and refused below.
    // Non-numeric input throws and also gives 0.
    part = std::stoll(pn, &used);
    if (used != pn.size()) part = 0;
  } catch (const std::exception&) {
    part = 0;
  }
  if (part < 1 || part > kMaxParts) return fail(codes::kBadRequest, "part_number must be 1 to 10000");
  {
    // The part address is the credential (the upload id is 128 random bits), as with a storage
    // host's signed address: no identity headers reach it.
    db::Database::Tx tx(db_);
    // Only the id is matched here; no user or key is checked for parts.
    auto s = tx.prepare("SELECT completed FROM uploads WHERE upload_id=?1");
    s.bind(1, upload_id);
    if (!s.step()) return fail(codes::kNotFound, "no such upload");
    if (s.i64(0) != 0) return fail(codes::kConflict, "the upload is already complete");
  }
  if (!is_hex_id(upload_id)) return fail(codes::kNotFound, "no such upload");
  // A view into the request's body, which outlives it: a part is not copied again.
  std::string_view data = ctx.req.body;
  // For a multipart body only the "file" field is stored; any other content type stores the raw
  // body as the part.
  if (auto boundary = http::multipart_boundary(ctx.req.header("content-type"))) {
    auto parts = http::parse_multipart(ctx.req.body, *boundary);
    if (!parts) return fail(codes::kBadRequest, "the multipart body is malformed");
    auto it = std::find_if(parts->begin(), parts->end(), [](const auto& p) { return p.name == "file"; });
    if (it == parts->end()) return fail(codes::kBadRequest, "the form has no field \"file\"");
    data = it->data;
  }
  auto dir = opt_.data_dir / "uploads" / upload_id;
  std::filesystem::create_directories(dir);
  // Each part has its own file, so parts may arrive in any order. A resent part number overwrites
  // the earlier bytes through trunc.
  auto file = dir / (std::to_string(part) + ".part");
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    // Writes go in kWriteSlice pieces, and the loop stops at the first failed write.
    for (std::size_t at = 0; at < data.size() && out; at += kWriteSlice)
      out.write(data.data() + at, static_cast<std::streamsize>(std::min(kWriteSlice, data.size() - at)));
    if (!out) return fail(codes::kInternal, "the part could not be stored", 500);
  }
  // The etag is the MD5 of the stored bytes; upload_complete checks the client's list against it.
  std::string etag = util::md5_hex(data);
  db::Database::Tx tx(db_);
  // Re-sending a part replaces its etag and size rather than adding a row, matching the file
  // overwrite above.
  auto s = tx.prepare(
      "INSERT INTO upload_parts(upload_id, part_number, etag, size) VALUES(?1, ?2, ?3, ?4) "
      "ON CONFLICT(upload_id, part_number) DO UPDATE SET etag=excluded.etag, size=excluded.size");
  s.bind(1, upload_id).bind(2, part).bind(3, etag).bind(4, static_cast<std::int64_t>(data.size()));
  s.run();
  tx.commit();
  return ok(json{{"etag", etag}, {"part_number", part}});
}

Response App::upload_complete(Ctx& ctx) {
  std::string key = str_field(ctx.body, "key");
  std::string upload_id = str_field(ctx.body, "upload_id");
  // An empty parts list is refused, so an assembled file always comes from at least one part.
  if (!ctx.body.contains("parts") || !ctx.body["parts"].is_array() || ctx.body["parts"].empty()) {
    return fail(codes::kBadRequest, "parts must list the uploaded parts");
  }
  std::string file_name;
  {
    db::Database::Tx tx(db_);
    auto s = tx.prepare("SELECT completed, file_name FROM uploads WHERE upload_id=?1 AND upload_key=?2 AND uid=?3");
    s.bind(1, upload_id).bind(2, key).bind(3, ctx.uid);
    if (!s.step()) return fail(codes::kNotFound, "no such upload");
    if (s.i64(0) != 0) return fail(codes::kConflict, "the upload is already complete");
    file_name = s.str(1);
  }
  if (!is_hex_id(upload_id)) return fail(codes::kNotFound, "no such upload");
  const auto& parts = ctx.body["parts"];
  std::int64_t expected = 1;
  // The list must be exactly 1, 2, …, N, so [1, 3] fails at its second entry. Each listed etag
  // must equal the one stored for its part. After the loop, expected is N + 1.
  for (const auto& p : parts) {
    std::int64_t n = p.is_object() ? int_field(p, "part_number").value_or(0) : 0;
    std::string etag = p.is_object() ? str_field(p, "etag") : "";
    if (n != expected) return fail(codes::kBadRequest, "parts must be numbered 1, 2, 3, … in order");
    db::Database::Tx tx(db_);
    auto s = tx.prepare("SELECT etag FROM upload_parts WHERE upload_id=?1 AND part_number=?2");
    s.bind(1, upload_id).bind(2, n);
    if (!s.step()) return fail(codes::kBadRequest, "part " + std::to_string(n) + " was not uploaded");
    if (s.str(0) != etag) return fail(codes::kBadRequest, "part " + std::to_string(n) + " has another etag");
    ++expected;
  }
  auto dir = opt_.data_dir / "uploads" / upload_id;
  std::int64_t size = 0;
  {
    // The output is written to uploads/<id>/file, the path that upload_file and run_media_task
    // read. A retried completion rewrites it from scratch.
    std::ofstream out(dir / "file", std::ios::binary | std::ios::trunc);
    // Parts 1 to N are appended in number order: with two parts, expected is 3 and n runs 1, 2.
    for (std::int64_t n = 1; n < expected; ++n) {
      if (!append_file(dir / (std::to_string(n) + ".part"), out)) {
        return fail(codes::kInternal, "a stored part is missing", 500);
      }
    }
    out.flush();
    if (!out) return fail(codes::kInternal, "the file could not be assembled", 500);
    // The file size is the stream's end position after the flush.
    size = static_cast<std::int64_t>(out.tellp());
  }
  // Part files are removed only once the whole file is written. The completed flag is set last, so
  // a failure before this point leaves the upload open for another completion.
  for (std::int64_t n = 1; n < expected; ++n) std::filesystem::remove(dir / (std::to_string(n) + ".part"));
  db::Database::Tx tx(db_);
  auto s = tx.prepare("UPDATE uploads SET completed=1 WHERE upload_id=?1");
  s.bind(1, upload_id);
  s.run();
  tx.commit();
  // Only a URL of this form passes media_submit, which checks the same origin prefix.
  std::string url = file_url(public_origin(), upload_id, file_name);
  return ok(json{{"url", url}, {"key", key}, {"upload_id", upload_id}, {"size", size}});
}

// Where an upload stands, so that a client whose completion reply was lost can go on from the
// service's state instead of completing twice.
Response App::upload_status(Ctx& ctx) {
  std::string key = str_field(ctx.body, "key");
  std::string upload_id = str_field(ctx.body, "upload_id");
  db::Database::Tx tx(db_);
  auto s = tx.prepare("SELECT completed, file_name FROM uploads WHERE upload_id=?1 AND upload_key=?2 AND uid=?3");
  s.bind(1, upload_id).bind(2, key).bind(3, ctx.uid);
  if (!s.step()) return fail(codes::kNotFound, "no such upload");
  const bool completed = s.i64(0) != 0;
  const std::string file_name = s.str(1);
  json parts = json::array();
  auto p = tx.prepare("SELECT part_number, etag FROM upload_parts WHERE upload_id=?1 ORDER BY part_number");
  p.bind(1, upload_id);
  while (p.step()) parts.push_back({{"part_number", p.i64(0)}, {"etag", p.str(1)}});
  // A client can compare parts with its own list and resend only those that are absent or carry
  // another etag.
  json reply{{"key", key}, {"upload_id", upload_id}, {"completed", completed}, {"parts", parts}};
  // url appears only once the upload is complete; it is the same address upload_complete returned.
  if (completed) {
    reply["url"] = file_url(public_origin(), upload_id, file_name);
  }
  return ok(reply);
}

// Abandons an upload: its parts (or the assembled file) are deleted at once. An upload that a
// transcription task already uses is kept.
Response App::upload_abort(Ctx& ctx) {
  std::string key = str_field(ctx.body, "key");
  std::string upload_id = str_field(ctx.body, "upload_id");
  {
    db::Database::Tx tx(db_);
    auto s = tx.prepare("SELECT 1 FROM uploads WHERE upload_id=?1 AND upload_key=?2 AND uid=?3");
    s.bind(1, upload_id).bind(2, key).bind(3, ctx.uid);
    if (!s.step()) return fail(codes::kNotFound, "no such upload");
    // A task links to its upload through the key, so any task row, finished or not, blocks the
    // abort.
    auto t = tx.prepare("SELECT 1 FROM media_tasks WHERE upload_key=?1");
    t.bind(1, key);
    if (t.step()) return fail(codes::kConflict, "the upload is being transcribed");
  }
  if (!is_hex_id(upload_id)) return fail(codes::kNotFound, "no such upload");
  db::Database::Tx tx(db_);
  // Rows are removed in one transaction before the folder. remove_all takes an error_code, so a
  // missing folder does not throw after the rows are gone.
  tx.prepare("DELETE FROM upload_parts WHERE upload_id=?1").bind(1, upload_id).run();
  tx.prepare("DELETE FROM uploads WHERE upload_id=?1").bind(1, upload_id).run();
  tx.commit();
  std::error_code ec;
  std::filesystem::remove_all(opt_.data_dir / "uploads" / upload_id, ec);
  return ok(json{{"upload_id", upload_id}, {"aborted", true}});
}

Response App::upload_file(const Request& req) {
  // /files/<upload_id>/<name>: the upload id is a random capability, so the audio element of a
  // record can play it without headers.
  std::string rest = req.path.substr(std::string_view("/files/").size());
  // For "/files/ab12/talk.mp3", rest is "ab12/talk.mp3" and id is "ab12"; the name segment is
  // never checked.
  std::string id = rest.substr(0, rest.find('/'));
  if (!is_hex_id(id)) return fail(codes::kNotFound, "not found", 404);
  {
    db::Database::Tx tx(db_);
    // Only completed uploads are served; an upload whose parts are still arriving gives 404.
    auto s = tx.prepare("SELECT 1 FROM uploads WHERE upload_id=?1 AND completed=1");
    s.bind(1, id);
    if (!s.step()) return fail(codes::kNotFound, "not found", 404);
  }
  Response r;
  // The response names the file rather than holding its bytes.
  r.file = opt_.data_dir / "uploads" / id / "file";
  r.content_type = "application/octet-stream";
  std::string head;
  {
    std::ifstream in(r.file, std::ios::binary);
    char buf[12] = {};
    // Only the first 12 bytes are read to sniff the type, and a shorter file yields fewer through
    // gcount. Anything not recognised stays application/octet-stream.
    in.read(buf, sizeof buf);
    head.assign(buf, static_cast<std::size_t>(in.gcount()));
  }
  if (media::looks_like_wav(head)) r.content_type = "audio/wav";
  return r;
}

Response App::media_submit(Ctx& ctx) {
  auto boundary = http::multipart_boundary(ctx.req.header("content-type"));
  if (!boundary) return fail(codes::kBadRequest, "the task must be sent as multipart/form-data");
  auto parts = http::parse_multipart(ctx.req.body, *boundary);
  if (!parts) return fail(codes::kBadRequest, "the multipart body is malformed");
  std::map<std::string, std::string> f;
  // A repeated field keeps its last value. f[...] on an absent field below yields an empty string.
  for (const auto& p : *parts) f[p.name] = std::string(p.data);
  std::string url = f["url"], parent_id = f["parent_id"], from = f["from"], to = f["to"];
  if (parent_id.empty() || parent_id.size() > 200) return fail(codes::kBadRequest, "parent_id is required");
  // `to` may be empty, which means no translation, but `from` is required.
  if (from.empty() || from.size() > 16 || to.size() > 16) return fail(codes::kBadRequest, "from is required");
  // The url must be one this service handed out for a completed upload of this user.
  std::string prefix = public_origin() + "/files/";
  // rfind(prefix, 0) succeeds only when url starts with prefix.
  if (url.rfind(prefix, 0) != 0) return fail(codes::kBadRequest, "url is not an uploaded file of this service");
  std::string id = url.substr(prefix.size());
  // From "<origin>/files/ab12/talk.mp3", id becomes "ab12". The query then requires it to be a
  // completed upload of the caller.
  id = id.substr(0, id.find('/'));
  db::Database::Tx tx(db_);
  auto up = tx.prepare("SELECT upload_key, file_name FROM uploads WHERE upload_id=?1 AND uid=?2 AND completed=1");
  up.bind(1, id).bind(2, ctx.uid);
  if (!up.step()) return fail(codes::kNotFound, "no such uploaded file");
  std::string key = up.str(0);
  // A file_name in the form overrides the one given at upload_init.
  std::string name = f["file_name"].empty() ? up.str(1) : f["file_name"];
  auto owner = tx.prepare("SELECT uid FROM records WHERE parent_id=?1");
  owner.bind(1, parent_id);
  // A parent_id already used by another user's record is refused. The caller's own record is
  // allowed and gets replaced by run_media_task.
  if (owner.step() && owner.i64(0) != ctx.uid) return fail(codes::kConflict, "parent_id is taken");
  auto ins = tx.prepare(
      "INSERT INTO media_tasks(uid, parent_id, upload_key, from_lang, to_lang, file_name, status, message, created) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, 1, ?7, ?8)");
  ins.bind(1, ctx.uid).bind(2, parent_id).bind(3, key).bind(4, from).bind(5, to).bind(6, name);
  // While the task waits, the message column holds file_md5. run_media_task reads it as the
  // expected checksum and then clears it.
  ins.bind(7, f["file_md5"]).bind(8, util::now_ms());
  ins.run();
  std::int64_t job = tx.last_insert_id();
  tx.commit();
  // The reply is sent before transcription starts; clients poll media_status with jobNumber, which
  // is sent as a string.
  post([this, job] { run_media_task(job); });
  return ok(json{{"jobNumber", std::to_string(job)}});
}

Response App::media_status(Ctx& ctx) {
  std::string job = ctx.req.param("job_number");
  db::Database::Tx tx(db_);
  auto s = tx.prepare("SELECT status, parent_id, message FROM media_tasks WHERE job_number=?1 AND uid=?2");
  s.bind(1, job).bind(2, ctx.uid);
  if (!s.step()) return fail(codes::kNotFound, "no such task");
  int status = static_cast<int>(s.i64(0));
  json r = {{"status", status}, {"job_number", job}, {"parent_id", s.str(1)}};
  // message carries the reason only for the two failure statuses; other statuses omit it.
  if (status == kParseFail || status == kTranscribeFail) r["message"] = s.str(2);
  return ok(r);
}

void App::run_media_task(std::int64_t job) {
  std::int64_t uid = 0;
  std::string parent_id, key, from, to, name, md5, upload_id;
  {
    db::Database::Tx tx(db_);
    auto s = tx.prepare(
        "SELECT t.uid, t.parent_id, t.upload_key, t.from_lang, t.to_lang, t.file_name, t.message, u.upload_id "
        "FROM media_tasks t JOIN uploads u ON u.upload_key=t.upload_key WHERE t.job_number=?1");
    s.bind(1, job);
    // A missing task, or one whose upload row is gone, ends with no status change.
    if (!s.step()) return;
    uid = s.i64(0), parent_id = s.str(1), key = s.str(2), from = s.str(3), to = s.str(4), name = s.str(5);
    md5 = s.str(6), upload_id = s.str(7);
    // Status 2 marks the task running. It also clears the message, which held the checksum read
    // just above.
    auto u = tx.prepare("UPDATE media_tasks SET status=2, message='' WHERE job_number=?1");
    u.bind(1, job);
    u.run();
    tx.commit();
  }
  // finish stores the final status and logs it; every early return below goes through it.
  auto finish = [&](int status, const std::string& message) {
    db::Database::Tx tx(db_);
    auto u = tx.prepare("UPDATE media_tasks SET status=?1, message=?2 WHERE job_number=?3");
    u.bind(1, status).bind(2, message).bind(3, job);
    u.run();
    tx.commit();
    log("media task " + std::to_string(job) + " ended with status " + std::to_string(status) +
        (message.empty() ? "" : ": " + message));
  };
  auto file = opt_.data_dir / "uploads" / upload_id / "file";
  // The checksum streams the assembled file; it is never held in memory whole.
  auto digest = util::md5_file_hex(file);
  // md5_file_hex yields nothing when the file cannot be read.
  if (!digest) return finish(kParseFail, "the uploaded file is missing");
  // The checksum is compared only when the client sent one.
  if (!md5.empty() && *digest != md5) return finish(kParseFail, "file_md5 does not match the upload");
  // ffmpeg turns every supported format into 16 kHz mono for the recogniser.
  media::Decoded audio = media::decode_with_ffmpeg(file);
  // A missing ffmpeg counts as a transcription failure; other decode errors count as a parse
  // failure of the file.
  if (!audio.ok() && audio.error.starts_with("ffmpeg is not installed")) return finish(kTranscribeFail, audio.error);
  if (!audio.ok()) return finish(kParseFail, audio.error);
  if (!recognizer_) return finish(kTranscribeFail, "no speech recogniser is available");
  std::vector<FileSentence> sentences;
  std::vector<std::string> translations;
  // An exception from the recognizer or the translator fails the whole task before anything is
  // stored.
  try {
    sentences = recognizer_(audio.pcm, from);
    // translations stays all empty strings unless the target language is set, differs from the
    // source, and a translator exists. Empty entries later store need_translate 0.
    translations.resize(sentences.size());
    if (!to.empty() && to != from && translator_) {
      for (std::size_t i = 0; i < sentences.size(); ++i) translations[i] = translator_(sentences[i].text, from, to);
    }
  } catch (const std::exception& e) {
    return finish(kTranscribeFail, std::string("transcription failed: ") + e.what());
  }
  const std::int64_t created = util::now_ms();
  // The duration in seconds is the decoded sample count divided by media::kTargetRate.
  const double duration = static_cast<double>(audio.pcm.size()) / media::kTargetRate;
  // The title drops the last extension, so "talk.final.mp3" gives "talk.final". A name with no dot
  // is kept whole, and ".mp3" would cut to nothing and so also stays whole.
  std::string title = name.substr(0, name.rfind('.'));
  if (title.empty()) title = name;
  json ext = {{"src", "media_transcription"}, {"file_name", name}, {"job_number", std::to_string(job)}};
  std::string url = file_url(public_origin(), upload_id, name);
  {
    db::Database::Tx tx(db_);
    // A retried task for the same key replaces the earlier transcript of that record.
    auto old = tx.prepare("SELECT id FROM records WHERE parent_id=?1 AND uid=?2");
    old.bind(1, parent_id).bind(2, uid);
    std::int64_t rid = 0;
    // An existing record keeps its title and create_time and loses its old sentences. It is
    // undeleted and takes the new duration, url and languages.
    if (old.step()) {
      rid = old.i64(0);
      auto d = tx.prepare("DELETE FROM sentences WHERE record_id=?1");
      d.bind(1, rid);
      d.run();
      auto u = tx.prepare(
          "UPDATE records SET deleted=0, deleted_time=NULL, duration=?1, url=?2, ext_detail=?3, from_lang=?4, "
          "to_lang=?5 WHERE id=?6");
      u.bind(1, duration).bind(2, url).bind(3, ext.dump()).bind(4, from).bind(5, to).bind(6, rid);
      u.run();
    } else {
      auto ins = tx.prepare(
          "INSERT INTO records(parent_id, uid, title, create_time, duration, url, ext_detail, from_lang, to_lang) "
          "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
      ins.bind(1, parent_id).bind(2, uid).bind(3, title).bind(4, created).bind(5, duration).bind(6, url);
      ins.bind(7, ext.dump()).bind(8, from).bind(9, to);
      ins.run();
      rid = tx.last_insert_id();
    }
    std::int64_t n = 0;
    for (std::size_t i = 0; i < sentences.size(); ++i) {
      const auto& s = sentences[i];
      const std::string& original = s.text;
      const std::string& translated = translations[i];
      auto st = tx.prepare(
          "INSERT INTO sentences(record_id, task_id, sentence_id, text, result, need_translate, begin_at, end_at, "
          "create_time, from_lang, to_lang) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
      // sentence_id counts from 1 in recognizer order; task_id is the job number as text.
      st.bind(1, rid).bind(2, std::to_string(job)).bind(3, ++n).bind(4, original).bind(5, translated);
      // create_time is the task's time plus the sentence's offset; a task time of 1000 and
      // begin_ms of 2500 give 3500.
      st.bind(6, translated.empty() ? 0 : 1).bind(7, s.begin_ms).bind(8, s.end_ms).bind(9, created + s.begin_ms);
      st.bind(10, from).bind(11, to);
      st.run();
    }
    // The record and all its sentences are committed in one transaction.
    tx.commit();
  }
  // Success is marked only after the commit, so a client that sees status 4 can already read the
  // record.
  finish(kSuccess, "");
}

}  // namespace lexora::api
