/*
 * Serves a user's stored records: paged lists, full detail with sentences grouped into paragraphs,
 * edits of the title, to-do list and sentence highlights, soft deletion, and share links with a
 * read-only HTML page. Each body-driven handler first turns the client's parent_id into a record
 * id through owned_record, which matches only undeleted records of the calling uid, and then works
 * inside a database transaction. record_json builds both the list entry and the detail, and
 * share_page renders the detail form as HTML.
 */
#include <set>

#include "api/app.h"
#include "api/paragraphs.h"
#include "text/sentences.h"
#include "util/crypto.h"

namespace lexora::api {
namespace {

constexpr int kPageSize = 10;
constexpr std::size_t kResultExcerpt = 300;

// Escapes the five HTML-special characters so record text can be placed in element content and
// quoted attribute values of the share page.
std::string html_escape(std::string_view in) {
  std::string out;
  for (char c : in) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Cuts UTF-8 text to at most n bytes without splitting a character.
std::string utf8_prefix(const std::string& s, std::size_t n) {
  // Backs n up over continuation bytes (10xxxxxx) so the cut lands on a character's first byte;
  // for a 3-byte character at bytes 299 to 301 and n=300, n becomes 299 and the prefix is 299
  // bytes.
  if (s.size() <= n) return s;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

// Text form of a JSON id that may come as a number or a string.
std::optional<std::string> id_text(const json& v) {
  // Integer ids become decimal text so numeric and string task ids compare alike in SQL; any other
  // JSON type gives nullopt.
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
  return std::nullopt;
}

}  // namespace

std::string App::public_origin() {
  // Read under origin_mu_ and returned by value, so the caller keeps its own string after the lock
  // is released.
  std::lock_guard lock(origin_mu_);
  return opt_.public_origin;
}

std::string App::parent_id_of(const json& body) {
  // A non-object body or a parent_id that is not a string gives an empty id, which owned_record
  // answers with nullopt.
  if (!body.is_object() || !body.contains("parent_id") || !body["parent_id"].is_string()) return {};
  return body["parent_id"].get<std::string>();
}

// Handlers rely on this lookup for both ownership and existence: a record of another user, a
// deleted one and an unknown one all give nullopt and so the same kNotFound reply. An empty id
// returns before any query.
std::optional<std::int64_t> App::owned_record(std::int64_t uid, const std::string& parent_id) {
  if (parent_id.empty()) return std::nullopt;
  db::Database::Tx tx(db_);
  auto s = tx.prepare("SELECT id FROM records WHERE parent_id=?1 AND uid=?2 AND deleted=0");
  s.bind(1, parent_id).bind(2, uid);
  if (!s.step()) return std::nullopt;
  return s.i64(0);
}

std::vector<std::string> App::transcript_sentences(std::int64_t record_id) {
  std::vector<std::string> out;
  db::Database::Tx tx(db_);
  // Ordered by row; sentences with empty text are left out.
  auto s = tx.prepare("SELECT text FROM sentences WHERE record_id=?1 AND text<>'' ORDER BY row");
  s.bind(1, record_id);
  while (s.step()) out.push_back(s.str(0));
  return out;
}

json App::record_json(std::int64_t record_id, bool detail) {
  db::Database::Tx tx(db_);
  auto r = tx.prepare(
      "SELECT id, parent_id, title, create_time, duration, summary, todo_list, ext_detail, url, from_lang, to_lang "
      "FROM records WHERE id=?1");
  r.bind(1, record_id);
  if (!r.step()) return nullptr;
  json rec = {{"id", r.i64(0)},
              {"parent_id", r.str(1)},
              {"title", r.str(2)},
              {"create_time", r.i64(3)},
              {"duration", r.f64(4)},
              {"summary", r.str(5)},
              {"ext_detail", json::parse(r.str(7), nullptr, false)},
              {"from", r.str(9)},
              {"to", r.str(10)}};
  // ext_detail is parsed without exceptions; text that is not JSON becomes an empty object instead
  // of the discarded value.
  if (rec["ext_detail"].is_discarded()) rec["ext_detail"] = json::object();
  if (detail) {
    rec["created_at"] = r.i64(3);
    rec["url"] = r.str(8);
    auto todo = json::parse(r.str(6), nullptr, false);
    // A stored to-do list that is not a JSON array is replaced by an empty array.
    rec["todo_list"] = todo.is_array() ? todo : json::array();
  }

  auto s = tx.prepare(R"SQL(
    SELECT s.sentence_id, s.task_id, s.text, s.result, s.need_translate, s.text_highlight, s.result_highlight,
           s.begin_at, s.end_at, s.create_time, s.from_lang, s.to_lang, s.speaker_origin_id, s.speaker_origin_name,
           s.speaker_origin_abbr, s.speaker_origin_color, s.new_paragraph, sp.id, sp.name, sp.abbr, sp.color
    FROM sentences s LEFT JOIN speakers sp ON sp.id = s.speaker_id
    WHERE s.record_id=?1 ORDER BY s.row)SQL");
  s.bind(1, record_id);
  std::string text, highlights;
  std::vector<json> sentences;
  std::vector<ParagraphSentence> shape;
  while (s.step()) {
    // Records stored before the service formatted its sentences hold bare lower-case words; they
    // are formatted here on read (the stored texts stay as they are, and formatting a formatted
    // sentence changes nothing). Highlight ranges stay valid: only the first letter's case
    // changes and marks are added at the end.
    const std::string original = text::format_sentence(s.str(2), s.str(10), text::reads_as_question(s.str(2), s.str(10)));
    // Sentences are appended only while the excerpt is under 600 bytes, twice its final size, so
    // long records are not joined in full; later sentences still contribute highlights.
    if (text.size() < kResultExcerpt * 2) text::append_sentence(text, original, s.str(10));
    // Both highlight columns of every sentence are joined with commas; for example "0,3" and "5,9"
    // give "0,3,5,9", and empty columns add nothing.
    for (int col : {5, 6}) {
      std::string h = s.str(col);
      if (!h.empty()) highlights += (highlights.empty() ? "" : ",") + h;
    }
    // The list form stops here and never builds per-sentence JSON or the paragraph shape.
    if (!detail) continue;
    // The translation's question flag is taken from the formatted original's ending, not from the
    // translated text.
    json j = {{"sentence_id", s.i64(0)},
              {"task_id", s.str(1)},
              {"text", original},
              {"result", text::format_sentence(s.str(3), s.str(11), text::ends_as_question(original))},
              {"need_translate", s.i64(4)},
              {"text_highlight", s.str(5)},
              {"result_highlight", s.str(6)},
              {"begin_at", s.i64(7)},
              {"end_at", s.i64(8)},
              {"duration", s.i64(8) - s.i64(7)},
              {"create_time", s.i64(9)},
              {"from", s.str(10)},
              {"to", s.str(11)}};
    if (!s.str(12).empty()) {
      j["speaker_origin_id"] = s.str(12);
      j["speaker_origin_name"] = s.str(13);
      j["speaker_origin_abbr"] = s.str(14);
      j["speaker_origin_color"] = s.str(15);
    }
    if (!s.is_null(17)) {
      j["speaker_id"] = std::to_string(s.i64(17));
      j["speaker_name"] = s.str(18);
      j["speaker_abbr"] = s.str(19);
      j["speaker_color"] = s.str(20);
    }
    // The speaker key is "named:<id>" for a bound speaker (id 7 gives "named:7"), else the
    // detected speaker_origin_id, so bound and detected ids never compare equal and a change
    // between them starts a new paragraph.
    shape.push_back({s.str(1), s.is_null(17) ? s.str(12) : "named:" + std::to_string(s.i64(17)), s.i64(16) != 0,
                     s.str(2)});
    sentences.push_back(std::move(j));
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  // Trailing spaces are trimmed first, then the excerpt is cut to at most 300 bytes on a character
  // boundary.
  rec["result"] = utf8_prefix(text, kResultExcerpt);
  rec["result_highlight"] = highlights;
  if (detail) {
    json paragraphs = json::array();
    // numbers and sentences have one entry per row, both filled in the same loop pass; each change
    // of number opens a new paragraph object.
    auto numbers = assign_paragraphs(shape);
    for (std::size_t i = 0; i < sentences.size(); ++i) {
      if (i == 0 || numbers[i] != numbers[i - 1]) paragraphs.push_back(json{{"sentences", json::array()}});
      paragraphs.back()["sentences"].push_back(std::move(sentences[i]));
    }
    rec["paragraphs"] = std::move(paragraphs);
  }
  return rec;
}

// Pages through the user's undeleted records newest first, ten at a time; the id parameter is the
// last id already shown and only smaller ids follow, with INT64_MAX as the start. It also returns
// the parent ids of up to 100 most recently deleted records.
Response App::record_list(Ctx& ctx) {
  std::int64_t cursor = INT64_MAX;
  std::string id = ctx.req.param("id");
  if (!id.empty()) {
    try {
      std::size_t used = 0;
      cursor = std::stoll(id, &used);
      // "12abc" parses as 12 with used=2, so it is rejected; non-numeric or out-of-range text
      // throws and falls to the catch.
      if (used != id.size()) return fail(codes::kBadRequest, "id must be a record id");
    } catch (const std::exception&) {
      return fail(codes::kBadRequest, "id must be a record id");
    }
  }
  std::vector<std::int64_t> ids;
  json deleted = json::array();
  {
    db::Database::Tx tx(db_);
    auto s = tx.prepare("SELECT id FROM records WHERE uid=?1 AND deleted=0 AND id<?2 ORDER BY id DESC LIMIT ?3");
    s.bind(1, ctx.uid).bind(2, cursor).bind(3, kPageSize);
    while (s.step()) ids.push_back(s.i64(0));
    auto d = tx.prepare("SELECT parent_id FROM records WHERE uid=?1 AND deleted=1 ORDER BY deleted_time DESC LIMIT 100");
    d.bind(1, ctx.uid);
    while (d.step()) deleted.push_back(d.str(0));
  }
  json list = json::array();
  for (auto rid : ids) list.push_back(record_json(rid, false));
  return ok(json{{"list", list}, {"deleted", deleted}});
}

Response App::record_detail(Ctx& ctx) {
  // Here parent_id comes from the query string, not from a JSON body.
  auto rid = owned_record(ctx.uid, ctx.req.param("parent_id"));
  if (!rid) return fail(codes::kNotFound, "no such record");
  return ok(record_json(*rid, true));
}

// Changes the title and the to-do list only when the body carries them. Every field is checked
// before the transaction opens, so a bad field writes nothing.
Response App::record_update(Ctx& ctx) {
  auto rid = owned_record(ctx.uid, parent_id_of(ctx.body));
  if (!rid) return fail(codes::kNotFound, "no such record");
  const json& b = ctx.body;
  std::optional<std::string> title;
  std::optional<json> todo;
  if (b.contains("title")) {
    if (!b["title"].is_string()) return fail(codes::kBadRequest, "title must be text");
    title = b["title"].get<std::string>();
    // The limit counts UTF-8 bytes, not characters.
    if (title->size() > 1000) return fail(codes::kBadRequest, "title is too long");
  }
  if (b.contains("todo_list")) {
    if (!b["todo_list"].is_array()) return fail(codes::kBadRequest, "todo_list must be a list");
    json items = json::array();
    for (const auto& item : b["todo_list"]) {
      if (!item.is_object() || !item.contains("task") || !item["task"].is_string()) {
        return fail(codes::kBadRequest, "every todo_list item needs a task text");
      }
      // Each item is rebuilt from task, done (false when absent) and a non-null id only, so any
      // other keys are dropped.
      json clean = {{"task", item["task"]}, {"done", item.value("done", false)}};
      if (item.contains("id") && !item["id"].is_null()) clean["id"] = item["id"];
      items.push_back(std::move(clean));
    }
    todo = std::move(items);
  }
  db::Database::Tx tx(db_);
  if (title) {
    auto s = tx.prepare("UPDATE records SET title=?1 WHERE id=?2");
    s.bind(1, *title).bind(2, *rid);
    s.run();
  }
  if (todo) {
    auto s = tx.prepare("UPDATE records SET todo_list=?1 WHERE id=?2");
    s.bind(1, todo->dump()).bind(2, *rid);
    s.run();
  }
  tx.commit();
  return ok(nullptr);
}

// Applies a list of highlight edits one entry at a time, each with its own ownership check and
// transaction, so a bad entry does not stop the others. Failed entries are returned under "fail"
// by their sentence_id while the reply code stays kOk.
Response App::record_sentences(Ctx& ctx) {
  if (!ctx.body.is_array()) return fail(codes::kBadRequest, "the body must be a list of sentences");
  json failed = json::array();
  for (const auto& e : ctx.body) {
    json sid = e.is_object() && e.contains("sentence_id") ? e["sentence_id"] : json(nullptr);
    auto fail_entry = [&] { failed.push_back(json{{"sentence_id", sid}}); };
    // Non-objects and missing, non-integer or non-positive sentence ids fail; the reported id is
    // whatever the entry held, or null.
    if (!e.is_object() || !sid.is_number_integer() || sid.get<std::int64_t>() <= 0) {
      fail_entry();
      continue;
    }
    auto rid = owned_record(ctx.uid, parent_id_of(e));
    std::optional<std::string> text_h, result_h;
    bool ok_fields = true;
    for (const char* key : {"text_highlight", "result_highlight"}) {
      // An absent or null highlight leaves that column as it is; a present one must pass
      // valid_highlight or the whole entry fails.
      if (!e.contains(key) || e[key].is_null()) continue;
      if (!e[key].is_string() || !valid_highlight(e[key].get<std::string>())) {
        ok_fields = false;
        break;
      }
      (std::string(key) == "text_highlight" ? text_h : result_h) = e[key].get<std::string>();
    }
    if (!rid || !ok_fields) {
      fail_entry();
      continue;
    }
    auto task = e.contains("task_id") ? id_text(e["task_id"]) : std::nullopt;
    db::Database::Tx tx(db_);
    // Match on the task too when it is given, since restarted tasks may reuse sentence numbers.
    std::int64_t row = 0;
    if (task) {
      auto s = tx.prepare("SELECT row FROM sentences WHERE record_id=?1 AND sentence_id=?2 AND task_id=?3");
      s.bind(1, *rid).bind(2, sid.get<std::int64_t>()).bind(3, *task);
      if (s.step()) row = s.i64(0);
    }
    // Fallback when no task was given or the task matched nothing: the number alone must name
    // exactly one sentence of the record.
    if (row == 0) {
      auto s = tx.prepare("SELECT row FROM sentences WHERE record_id=?1 AND sentence_id=?2");
      s.bind(1, *rid).bind(2, sid.get<std::int64_t>());
      if (s.step()) {
        row = s.i64(0);
        if (s.step()) row = 0;  // ambiguous without the right task
      }
    }
    if (row == 0) {
      fail_entry();
      continue;
    }
    if (text_h) {
      auto u = tx.prepare("UPDATE sentences SET text_highlight=?1 WHERE row=?2");
      u.bind(1, *text_h).bind(2, row);
      u.run();
    }
    if (result_h) {
      auto u = tx.prepare("UPDATE sentences SET result_highlight=?1 WHERE row=?2");
      u.bind(1, *result_h).bind(2, row);
      u.run();
    }
    tx.commit();
  }
  return ok(json{{"fail", failed}});
}

// Soft delete: the record row stays with deleted=1 and a time, which record_list reports, while
// its share token is cleared and its sentences are removed in the same transaction.
Response App::record_delete(Ctx& ctx) {
  auto rid = owned_record(ctx.uid, parent_id_of(ctx.body));
  if (!rid) return fail(codes::kNotFound, "no such record");
  db::Database::Tx tx(db_);
  auto s = tx.prepare("UPDATE records SET deleted=1, deleted_time=?1, share_token=NULL WHERE id=?2");
  s.bind(1, util::now_ms()).bind(2, *rid);
  s.run();
  auto d = tx.prepare("DELETE FROM sentences WHERE record_id=?1");
  d.bind(1, *rid);
  d.run();
  tx.commit();
  return ok_bare();
}

// An existing token is reused, so sharing twice gives the same link; only a record without one
// gets a new util::random_hex(16) token.
Response App::record_share(Ctx& ctx) {
  auto rid = owned_record(ctx.uid, parent_id_of(ctx.body));
  if (!rid) return fail(codes::kNotFound, "no such record");
  db::Database::Tx tx(db_);
  auto s = tx.prepare("SELECT share_token FROM records WHERE id=?1");
  s.bind(1, *rid);
  std::string token = s.step() ? s.str(0) : "";
  if (token.empty()) {
    token = util::random_hex(16);
    auto u = tx.prepare("UPDATE records SET share_token=?1 WHERE id=?2");
    u.bind(1, token).bind(2, *rid);
    u.run();
  }
  tx.commit();
  return ok(json{{"url", public_origin() + "/share/" + token}});
}

// Assumes req.path starts with "/share/". An empty token or one holding another slash never
// reaches the database, and an unknown token or a deleted record gives a 404 page.
Response App::share_page(const Request& req) {
  std::string token = req.path.substr(std::string_view("/share/").size());
  std::int64_t rid = 0;
  if (!token.empty() && token.find('/') == std::string::npos) {
    db::Database::Tx tx(db_);
    auto s = tx.prepare("SELECT id FROM records WHERE share_token=?1 AND deleted=0");
    s.bind(1, token);
    if (s.step()) rid = s.i64(0);
  }
  if (rid == 0) {
    return html("<!doctype html><meta charset=utf-8><title>Lexora</title><p>This shared record does not exist or "
                "has been deleted.</p>",
                404);
  }
  json rec = record_json(rid, true);
  std::string title = rec["title"].get<std::string>();
  // A record without a title is shown as "Shared record".
  if (title.empty()) title = "Shared record";
  std::string out = "<!doctype html><html><head><meta charset=utf-8><meta name=viewport "
                    "content='width=device-width'><title>" +
                    html_escape(title) +
                    " · Lexora</title><style>body{font:16px/1.6 system-ui,sans-serif;max-width:760px;margin:40px "
                    "auto;padding:0 16px;color:#1f2329}p.t{color:#2563eb}small{color:#888}pre{white-space:pre-wrap;"
                    "background:#f6f7f9;padding:12px;border-radius:8px}</style></head><body><h1>" +
                    html_escape(title) + "</h1><small>Read-only shared record</small>";
  if (!rec["summary"].get<std::string>().empty()) {
    out += "<h2>Summary</h2><pre>" + html_escape(rec["summary"].get<std::string>()) + "</pre>";
  }
  out += "<h2>Transcript</h2>";
  for (const auto& p : rec["paragraphs"]) {
    std::string original, translated;
    for (const auto& s : p["sentences"]) {
      // Text is escaped before append_sentence joins it, so the joined paragraph needs no further
      // escaping.
      text::append_sentence(original, html_escape(s["text"].get<std::string>()), s["from"].get<std::string>());
      text::append_sentence(translated, html_escape(s["result"].get<std::string>()), s["to"].get<std::string>());
    }
    out += "<p>" + original + "</p>";
    // A translation paragraph is added only when it holds something other than spaces.
    if (translated.find_first_not_of(' ') != std::string::npos) out += "<p class=t>" + translated + "</p>";
  }
  out += "</body></html>";
  return html(std::move(out));
}

}  // namespace lexora::api
