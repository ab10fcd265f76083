/*
 * Serves summary tasks and a transcript-based chat reply. summary_task checks the record and
 * template and commits a running summaries row. It then queues run_summary through post, so the
 * request returns before the work is done. run_summary later marks that row completed or failed,
 * and summary_result reads it back. chat parses the raw body itself and pulls the question and
 * transcript out of the client's context layout with section_after and transcript_of. It ranks
 * transcript sentences with the text helpers and quotes the best ones, with times looked up by
 * passage_time.
 */
#include <algorithm>
#include <cstdio>
#include <set>

#include "api/app.h"
#include "text/text.h"
#include "util/crypto.h"

namespace lexora::api {
namespace {

// Built once on first call. summary_task rejects any template_id outside this set.
const std::set<std::string>& templates() {
  static const std::set<std::string> ids = {"general", "autopilot", "meeting", "interview", "lecture", "class"};
  return ids;
}

// The client wraps a question in a fixed context layout; these take it apart again.
std::string section_after(const std::string& content, const std::string& heading, const std::string& end_marker) {
  auto start = content.find(heading);
  // A missing heading gives an empty string.
  if (start == std::string::npos) return {};
  start += heading.size();
  auto end = content.find(end_marker, start);
  // Runs to the end when end_marker is absent. For "## User Question\nWhat?\n\n## Context
  // Information" the result, after trimming, is "What?".
  std::string out = content.substr(start, end == std::string::npos ? std::string::npos : end - start);
  while (!out.empty() && (out.front() == '\n' || out.front() == ' ')) out.erase(out.begin());
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

std::string transcript_of(const std::string& content) {
  const std::string open = "\n---\n";
  auto a = content.find(open);
  if (a == std::string::npos) return {};
  // For "A\n---\nhello\n---\n\n## Instructions", a is 1 and b is 11, so the 5 characters from 6,
  // "hello", are returned. Without the Instructions marker, the last "\n---" closes the
  // transcript.
  auto b = content.find("\n---\n\n## Instructions", a + open.size());
  if (b == std::string::npos) b = content.rfind("\n---");
  // Empty when no closing marker lies past the opening one, for example when the only "\n---" is
  // the opening itself.
  if (b == std::string::npos || b < a + open.size()) return {};
  return content.substr(a + open.size(), b - a - open.size());
}

// A position in the recording as m:ss, or h:mm:ss from an hour on.
std::string clock_text(std::int64_t seconds) {
  char buf[32];
  // 3725 gives h 1, m 2, sec 5, printed as "1:02:05"; 65 gives "1:05".
  const auto h = seconds / 3600, m = seconds / 60 % 60, sec = seconds % 60;
  if (h > 0) std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(h), static_cast<long long>(m), static_cast<long long>(sec));
  else std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(m), static_cast<long long>(sec));
  return buf;
}

// Chat failures are reported in this error-object body, passed through ok(), rather than through
// fail().
json chat_error(std::string message, std::string type) {
  return json{{"error", {{"message", std::move(message)}, {"type", std::move(type)}}}};
}

}  // namespace

Response App::summary_task(Ctx& ctx) {
  auto rid = owned_record(ctx.uid, parent_id_of(ctx.body));
  if (!rid) return fail(codes::kNotFound, "no such record");
  std::string tpl = "general";
  // An absent or null template_id keeps "general". A non-string or unknown id is rejected before
  // anything is written.
  if (ctx.body.contains("template_id") && !ctx.body["template_id"].is_null()) {
    if (!ctx.body["template_id"].is_string() || !templates().contains(ctx.body["template_id"].get<std::string>())) {
      return fail(codes::kBadRequest, "unknown template_id");
    }
    tpl = ctx.body["template_id"].get<std::string>();
  }
  {
    db::Database::Tx tx(db_);
    // Keeps one summaries row per record: a repeated task resets the existing row to running.
    auto s = tx.prepare(
        "INSERT INTO summaries(record_id, status, updated) VALUES(?1, 'running', ?2) "
        "ON CONFLICT(record_id) DO UPDATE SET status='running', updated=excluded.updated");
    s.bind(1, *rid).bind(2, util::now_ms());
    s.run();
    // Committed before the job is queued, so both the worker and summary_result see the running
    // row.
    tx.commit();
  }
  // A missing or non-string "to" falls back to "en".
  std::string lang = ctx.body.contains("to") && ctx.body["to"].is_string() ? ctx.body["to"].get<std::string>() : "en";
  std::int64_t record = *rid;
  // The lambda captures copies, because ctx is gone once this returns. The record id doubles as
  // the task id.
  post([this, record, tpl, lang] { run_summary(record, tpl, lang); });
  return ok(json{{"task_id", std::to_string(record)}, {"status", "running"}});
}

void App::run_summary(std::int64_t record_id, std::string template_id, std::string lang) {
  auto sentences = transcript_sentences(record_id);
  db::Database::Tx tx(db_);
  // With no sentences, the row is marked failed and its text and actions are cleared.
  if (sentences.empty()) {
    auto s = tx.prepare("UPDATE summaries SET status='failed', text='', actions='[]', updated=?1 WHERE record_id=?2");
    s.bind(1, util::now_ms()).bind(2, record_id);
    s.run();
    tx.commit();
    return;
  }
  auto summary = text::summarize(sentences, template_id, lang);
  json actions = json::array();
  for (std::size_t i = 0; i < summary.actions.size(); ++i) {
    // Action items get ids "1", "2", ... in the summarizer's order, and all start as not done.
    actions.push_back(json{{"task", summary.actions[i]}, {"done", false}, {"id", std::to_string(i + 1)}});
  }
  auto s = tx.prepare("UPDATE summaries SET status='completed', text=?1, actions=?2, updated=?3 WHERE record_id=?4");
  s.bind(1, summary.markdown).bind(2, actions.dump()).bind(3, util::now_ms()).bind(4, record_id);
  s.run();
  // The record keeps the latest summary; action items replace the old ones only when found.
  auto r = tx.prepare("UPDATE records SET summary=?1 WHERE id=?2");
  r.bind(1, summary.markdown).bind(2, record_id);
  r.run();
  if (!actions.empty()) {
    auto t = tx.prepare("UPDATE records SET todo_list=?1 WHERE id=?2");
    t.bind(1, actions.dump()).bind(2, record_id);
    t.run();
  }
  // All writes share one transaction, so the summary row and the record change together.
  tx.commit();
}

Response App::summary_result(Ctx& ctx) {
  auto rid = owned_record(ctx.uid, ctx.req.param("parent_id"));
  if (!rid) return fail(codes::kNotFound, "no such record");
  db::Database::Tx tx(db_);
  auto s = tx.prepare("SELECT status, text, actions FROM summaries WHERE record_id=?1");
  s.bind(1, *rid);
  // A record with no summary row yet reads as status "none", not as an error.
  if (!s.step()) return ok(json{{"status", "none"}, {"text", ""}, {"actions", json::array()}});
  // Parsed without exceptions, so stored text that is not a JSON array comes back as an empty
  // list.
  auto actions = json::parse(s.str(2), nullptr, false);
  return ok(json{{"status", s.str(0)}, {"text", s.str(1)}, {"actions", actions.is_array() ? actions : json::array()}});
}

Response App::chat(Ctx& ctx) {
  // The route does not pre-parse JSON, so malformed input gets a chat-style error here instead of
  // the generic one.
  json body = json::parse(ctx.req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return ok(chat_error("the body is not a JSON object", "invalid_request"));
  if (!body.contains("messages") || !body["messages"].is_array() || body["messages"].empty()) {
    return ok(chat_error("messages must be a non-empty list", "invalid_request"));
  }
  const json& messages = body["messages"];
  // Every message is checked up front, so the get<std::string> calls on role and content below
  // cannot throw.
  for (const auto& m : messages) {
    if (!m.is_object() || !m.contains("content") || !m["content"].is_string() || !m.contains("role") ||
        !m["role"].is_string()) {
      return ok(chat_error("every message needs a role and a content text", "invalid_request"));
    }
  }
  const json& last = messages.back();
  if (last["role"] != "user") return ok(chat_error("the last message must be the user's", "invalid_request"));
  std::string content = last["content"].get<std::string>();
  // The question comes from userInput, else from the User Question section, else from the whole
  // content.
  std::string question = last.contains("userInput") && last["userInput"].is_string()
                             ? last["userInput"].get<std::string>()
                             : section_after(content, "## User Question\n", "\n\n## Context Information");
  if (question.empty()) question = content;
  // The transcript travels inside the latest message that carried the context layout.
  std::string transcript;
  // Walks back from the newest message and stops at the first user message whose content yields a
  // transcript.
  for (auto it = messages.rbegin(); it != messages.rend() && transcript.empty(); ++it) {
    if ((*it)["role"] == "user") transcript = transcript_of((*it)["content"].get<std::string>());
  }
  std::string answer;
  auto passages = text::split_sentences(transcript);
  auto best = text::rank_passages(passages, question, 3);
  if (transcript.empty()) {
    answer = "There is no transcript to draw on yet, so I cannot answer \"" + question +
             "\" from the conversation. Ask again once something has been transcribed.";
  } else if (best.empty()) {
    auto summary = text::summarize(passages, "general");
    answer = "Nothing in the transcript matches \"" + question +
             "\", so I cannot answer it from the conversation. For reference, this is what the transcript covers:\n\n" +
             summary.markdown;
  } else {
    // best holds indices into passages, so sorting them quotes the passages in transcript order.
    std::sort(best.begin(), best.end());
    answer = "Here is what the transcript says about it:\n\n";
    for (auto i : best) {
      auto at = passage_time(ctx.uid, passages[i]);
      // passage_time gives milliseconds, so 65000 becomes "**1:05**". A passage with no match is
      // quoted without a time.
      answer += "> " + (at ? "**" + clock_text(*at / 1000) + "** " : std::string()) + passages[i] + "\n\n";
    }
    answer += best.size() == 1 ? "This is the one passage related to your question."
                               : "These " + std::to_string(best.size()) + " passages are the most related to your question.";
  }
  // scene is echoed only when it is a number and is null otherwise.
  json reply = {{"id", "chatcmpl-" + util::random_hex(8)},
                {"object", "chat.completion"},
                {"created", util::now_s()},
                {"scene", body.contains("scene") && body["scene"].is_number() ? body["scene"] : json(nullptr)},
                {"choices", json::array({json{{"index", 0},
                                              {"message", {{"role", "assistant"}, {"content", answer}}},
                                              {"finish_reason", "stop"}}})}};
  return ok(reply);
}

std::optional<std::int64_t> App::passage_time(std::int64_t uid, const std::string& passage) {
  db::Database::Tx tx(db_);
  // Matches a sentence from the user's undeleted records that contains the passage or lies inside
  // it, taking the newest record first and then its earliest row. The non-blank check stops an
  // empty sentence, which lies inside any passage, from matching.
  auto s = tx.prepare(
      "SELECT s.begin_at FROM sentences s JOIN records r ON r.id = s.record_id "
      "WHERE r.uid = ?1 AND r.deleted = 0 AND (instr(s.text, ?2) > 0 OR "
      "(length(trim(s.text)) > 0 AND instr(?2, trim(s.text)) > 0)) ORDER BY s.record_id DESC, s.row ASC LIMIT 1");
  s.bind(1, uid).bind(2, passage);
  if (!s.step()) return std::nullopt;
  return s.i64(0);
}

}  // namespace lexora::api
