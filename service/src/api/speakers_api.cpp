/*
 * Binds named speakers to sentences of a record, unbinds them, deletes speakers, and lists a
 * user's speakers flagged by whether they are bound to given sentences. Sentences are addressed by
 * number plus an optional task id: sentence_refs turns the request fields into SentenceRef values,
 * and kRefMatch with bind_ref applies them, a missing task matching that number in every task.
 * Speakers belong to a uid, and a new one gets an abbreviation of its name and a colour from
 * kColors chosen by the user's speaker count.
 */
#include <algorithm>
#include <set>
#include <sstream>

#include "api/app.h"

namespace lexora::api {
namespace {

constexpr const char* kColors[] = {"#2563eb", "#db2777", "#16a34a", "#ea580c", "#7c3aed", "#0891b2", "#ca8a04", "#dc2626"};

// "3,4,7" (or a JSON list of numbers) as sentence numbers; nullopt when malformed.
std::optional<std::vector<std::int64_t>> sentence_ids(const json& v) {
  std::vector<std::int64_t> out;
  if (v.is_array()) {
    for (const auto& x : v) {
      if (!x.is_number_integer()) return std::nullopt;
      out.push_back(x.get<std::int64_t>());
    }
    return out;
  }
  if (v.is_number_integer()) return std::vector<std::int64_t>{v.get<std::int64_t>()};
  if (!v.is_string()) return std::nullopt;
  std::stringstream ss(v.get<std::string>());
  std::string item;
  while (std::getline(ss, item, ',')) {
    // Empty items are skipped, so "3,,4" gives two numbers and "" gives an empty list; an item
    // such as "3x" makes the whole value malformed.
    if (item.empty()) continue;
    try {
      std::size_t used = 0;
      out.push_back(std::stoll(item, &used));
      if (used != item.size()) return std::nullopt;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return out;
}

// One sentence of a request: its number and, when the client names it, its task. Numbers restart
// with every task of a record, so a number alone can mean several sentences.
struct SentenceRef {
  std::int64_t sentence_id;
  std::optional<std::string> task_id;
};

// "t1,t1,t2" (or a JSON list of texts) as task ids; nullopt when malformed.
std::optional<std::vector<std::string>> task_ids(const json& v) {
  std::vector<std::string> out;
  if (v.is_array()) {
    for (const auto& x : v) {
      if (!x.is_string()) return std::nullopt;
      out.push_back(x.get<std::string>());
    }
    return out;
  }
  if (!v.is_string()) return std::nullopt;
  // Unlike sentence_ids, empty items are kept, so "t1,,t2" gives three task ids and still lines up
  // with three numbers.
  std::stringstream ss(v.get<std::string>());
  std::string item;
  while (std::getline(ss, item, ',')) out.push_back(item);
  return out;
}

// The sentences a request names: `sentence_id`, with `task_id` beside it when given (same
// length, in the same order). nullopt when either is malformed or they do not line up.
std::optional<std::vector<SentenceRef>> sentence_refs(const json& ids_value, const json& tasks_value) {
  auto ids = sentence_ids(ids_value);
  if (!ids) return std::nullopt;
  std::vector<SentenceRef> out;
  for (auto id : *ids) out.push_back({id, std::nullopt});
  // A null or empty-text task_id means no tasks, so a missing query parameter, which arrives as
  // "", matches any task.
  bool has_tasks = !tasks_value.is_null() && !(tasks_value.is_string() && tasks_value.get<std::string>().empty());
  if (!has_tasks) return out;
  auto tasks = task_ids(tasks_value);
  // Counts must match: numbers "3,4" with task "t1" give nullopt.
  if (!tasks || tasks->size() != out.size()) return std::nullopt;
  for (std::size_t i = 0; i < out.size(); ++i) out[i].task_id = (*tasks)[i];
  return out;
}

// A missing key or non-object body gives JSON null, which sentence_ids rejects and sentence_refs
// reads as no tasks.
json field(const json& body, const char* name) { return body.is_object() && body.contains(name) ? body[name] : json(); }

// Binds the statement's ?2 (record), ?3 (number) and ?4 (task or NULL for any task).
void bind_ref(db::Stmt& s, std::int64_t record_id, const SentenceRef& ref) {
  s.bind(2, record_id).bind(3, ref.sentence_id);
  if (ref.task_id) s.bind(4, *ref.task_id);
  else s.bind_null(4);
}

// With ?4 NULL the task test passes for every row, so a bare number touches that sentence in every
// task of the record.
constexpr const char* kRefMatch = "record_id=?2 AND sentence_id=?3 AND (?4 IS NULL OR task_id=?4)";

// Short label of a name: its first character (a whole UTF-8 sequence), upper-cased when ASCII.
std::string abbreviation(const std::string& name) {
  if (name.empty()) return "?";
  auto c = static_cast<unsigned char>(name[0]);
  // Byte length from the lead byte: under 0x80 one, from 0xF0 four, from 0xE0 three, else two;
  // "émile" keeps its first two bytes, and only a one-byte letter is upper-cased.
  std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  std::string out = name.substr(0, len);
  if (len == 1) out[0] = static_cast<char>(std::toupper(c));
  return out;
}

}  // namespace

// Binds the named sentences to a speaker picked by speaker_id, or by name, creating the speaker
// when the user has none of that name. bind_type must be 1 to 3 and defaults to 2; only 3 acts
// differently here.
Response App::speaker_bind(Ctx& ctx) {
  auto rid = owned_record(ctx.uid, parent_id_of(ctx.body));
  if (!rid) return fail(codes::kNotFound, "no such record");
  auto refs = sentence_refs(field(ctx.body, "sentence_id"), field(ctx.body, "task_id"));
  if (!refs || refs->empty()) {
    return fail(codes::kBadRequest, "sentence_id must list sentence numbers (and task_id their tasks)");
  }
  std::string name = ctx.body.contains("speaker_name") && ctx.body["speaker_name"].is_string()
                         ? ctx.body["speaker_name"].get<std::string>()
                         : "";
  int bind_type = ctx.body.contains("bind_type") && ctx.body["bind_type"].is_number_integer()
                      ? ctx.body["bind_type"].get<int>()
                      : 2;
  if (bind_type < 1 || bind_type > 3) return fail(codes::kBadRequest, "bind_type must be 1, 2 or 3");
  auto given_id = int_field(ctx.body, "speaker_id");
  // A speaker_id that is present and not null but not a whole number is an error rather than a
  // fall-back to the name.
  if (ctx.body.contains("speaker_id") && !ctx.body["speaker_id"].is_null() && !given_id) {
    return fail(codes::kBadRequest, "speaker_id must be a speaker id");
  }
  // The name is required only without an id and is limited to 100 bytes.
  if (!given_id && (name.empty() || name.size() > 100)) return fail(codes::kBadRequest, "speaker_name is required");

  db::Database::Tx tx(db_);
  std::int64_t speaker = 0;
  std::string sp_name, abbr, color;
  if (given_id) {
    auto s = tx.prepare("SELECT id, name, abbr, color FROM speakers WHERE id=?1 AND uid=?2");
    s.bind(1, *given_id).bind(2, ctx.uid);
    if (!s.step()) return fail(codes::kNotFound, "no such speaker");
    speaker = s.i64(0);
    sp_name = s.str(1), abbr = s.str(2), color = s.str(3);
  } else {
    auto s = tx.prepare("SELECT id, name, abbr, color FROM speakers WHERE uid=?1 AND name=?2");
    s.bind(1, ctx.uid).bind(2, name);
    if (s.step()) {
      speaker = s.i64(0);
      sp_name = s.str(1), abbr = s.str(2), color = s.str(3);
    } else {
      auto n = tx.prepare("SELECT count(*) FROM speakers WHERE uid=?1");
      n.bind(1, ctx.uid);
      std::int64_t count = n.step() ? n.i64(0) : 0;
      // Colour example: a user with 3 speakers gets kColors[3]; with 8, 8 % 8 picks the first
      // colour again.
      sp_name = name, abbr = abbreviation(name), color = kColors[count % std::size(kColors)];
      auto ins = tx.prepare("INSERT INTO speakers(uid, name, abbr, color) VALUES(?1, ?2, ?3, ?4)");
      ins.bind(1, ctx.uid).bind(2, sp_name).bind(3, abbr).bind(4, color);
      ins.run();
      speaker = tx.last_insert_id();
    }
  }
  // The names the sentences had: scope 3 renames every sentence of the record that carries one.
  std::set<std::int64_t> previous;
  for (const auto& ref : *refs) {
    // The old speakers are read before the update, since afterwards these rows already hold the
    // new one.
    auto o = tx.prepare(std::string("SELECT speaker_id FROM sentences WHERE speaker_id IS NOT NULL AND ") + kRefMatch);
    bind_ref(o, *rid, ref);
    while (o.step()) previous.insert(o.i64(0));
    auto u = tx.prepare(std::string("UPDATE sentences SET speaker_id=?1 WHERE ") + kRefMatch);
    u.bind(1, speaker);
    bind_ref(u, *rid, ref);
    u.run();
  }
  // Example: sentence 4 was bound to speaker 9; binding it to speaker 12 with bind_type 3 also
  // moves every other sentence of the record bound to 9 onto 12.
  if (bind_type == 3) {
    for (auto old : previous) {
      auto u = tx.prepare("UPDATE sentences SET speaker_id=?1 WHERE record_id=?2 AND speaker_id=?3");
      u.bind(1, speaker).bind(2, *rid).bind(3, old);
      u.run();
    }
  }
  tx.commit();
  return ok(json{{"speaker_id", std::to_string(speaker)},
                 {"speaker_name", sp_name},
                 {"speaker_abbr", abbr},
                 {"speaker_color", color}});
}

// Clears speaker_id only on the named sentences that hold exactly this speaker. An empty sentence
// list is accepted and changes nothing.
Response App::speaker_unbind(Ctx& ctx) {
  auto rid = owned_record(ctx.uid, parent_id_of(ctx.body));
  if (!rid) return fail(codes::kNotFound, "no such record");
  auto speaker = int_field(ctx.body, "speaker_id");
  auto refs = sentence_refs(field(ctx.body, "sentence_id"), field(ctx.body, "task_id"));
  if (!speaker || !refs) return fail(codes::kBadRequest, "speaker_id and sentence_id are required");
  // Only the sentences named: the request carries no scope.
  db::Database::Tx tx(db_);
  for (const auto& ref : *refs) {
    auto u = tx.prepare(std::string("UPDATE sentences SET speaker_id=NULL WHERE speaker_id=?1 AND ") + kRefMatch);
    u.bind(1, *speaker);
    bind_ref(u, *rid, ref);
    u.run();
  }
  tx.commit();
  return ok(nullptr);
}

// Deletes a speaker of the calling uid after clearing it from every sentence that holds it, so no
// sentence keeps the id of a removed speaker.
Response App::speaker_delete(Ctx& ctx) {
  auto speaker = int_field(ctx.body, "speaker_id");
  if (!speaker) return fail(codes::kBadRequest, "speaker_id is required");
  db::Database::Tx tx(db_);
  auto s = tx.prepare("SELECT id FROM speakers WHERE id=?1 AND uid=?2");
  s.bind(1, *speaker).bind(2, ctx.uid);
  if (!s.step()) return fail(codes::kNotFound, "no such speaker");
  auto u = tx.prepare("UPDATE sentences SET speaker_id=NULL WHERE speaker_id=?1");
  u.bind(1, *speaker);
  u.run();
  auto d = tx.prepare("DELETE FROM speakers WHERE id=?1");
  d.bind(1, *speaker);
  d.run();
  tx.commit();
  return ok(nullptr);
}

// Reads everything from the query string. Speakers are listed newest id first; a path ending in
// "/search" filters by name with a per-byte lower-casing, so only ASCII letters match regardless
// of case.
Response App::speaker_list(Ctx& ctx) {
  auto rid = owned_record(ctx.uid, ctx.req.param("parent_id"));
  if (!rid) return fail(codes::kNotFound, "no such record");
  // Missing parameters arrive as "": no sentence_id gives an empty list, so no speaker is marked
  // bound.
  auto refs = sentence_refs(json(ctx.req.param("sentence_id")), json(ctx.req.param("task_id")));
  if (!refs) return fail(codes::kBadRequest, "sentence_id must list sentence numbers (and task_id their tasks)");
  std::string search = ctx.req.path.ends_with("/search") ? ctx.req.param("search") : "";
  std::string needle = search;
  std::transform(needle.begin(), needle.end(), needle.begin(), [](unsigned char c) { return std::tolower(c); });
  db::Database::Tx tx(db_);
  std::set<std::int64_t> bound;
  for (const auto& ref : *refs) {
    auto s = tx.prepare(std::string("SELECT speaker_id FROM sentences WHERE speaker_id IS NOT NULL AND ") + kRefMatch);
    bind_ref(s, *rid, ref);
    while (s.step()) bound.insert(s.i64(0));
  }
  json speakers = json::array();
  auto s = tx.prepare("SELECT id, name, abbr, color FROM speakers WHERE uid=?1 ORDER BY id DESC");
  s.bind(1, ctx.uid);
  while (s.step()) {
    std::string name = s.str(1);
    std::string low = name;
    std::transform(low.begin(), low.end(), low.begin(), [](unsigned char c) { return std::tolower(c); });
    // An empty needle keeps every speaker.
    if (!needle.empty() && low.find(needle) == std::string::npos) continue;
    speakers.push_back(json{{"id", std::to_string(s.i64(0))},
                            {"name", name},
                            {"abbr", s.str(2)},
                            {"color", s.str(3)},
                            {"bind", bound.contains(s.i64(0))}});
  }
  return ok(json{{"speakers", speakers}});
}

}  // namespace lexora::api
