#include "quor/testing/prosa_stand_in.h"

#include "quor/core/base64.h"

namespace quor::testing {
namespace {

std::string detail(const std::string& text) { return core::Json{{"detail", text}}.dump(); }

bool is_text(const core::Json& object, const char* key) { return object.contains(key) && object[key].is_string(); }

// Why the service would refuse the submit body, or empty when it takes it.
std::string body_problem(const core::Json& body) {
  if (!body.is_object() || !body.contains("config") || !body.contains("request") || !body["config"].is_object() ||
      !body["request"].is_object())
    return "The body needs a config and a request object.";
  const core::Json& config = body["config"];
  if (!is_text(config, "model") || !config.contains("wait") || !config["wait"].is_boolean() ||
      !config.contains("auto_punctuation") || !config["auto_punctuation"].is_boolean())
    return "config needs model (text), wait and auto_punctuation (booleans).";
  const core::Json& request = body["request"];
  const bool data = is_text(request, "data");
  if (request.size() != 1 || (!data && !is_text(request, "uri"))) return "request needs exactly one of data or uri.";
  if (data) {
    try {
      core::base64_decode(request["data"].get<std::string>());
    } catch (const std::exception&) {
      return "request.data is not base64.";
    }
  }
  return {};
}

}  // namespace

ProsaStandIn::ProsaStandIn(std::string api_key)
    : api_key_(std::move(api_key)),
      result_({{"data", core::Json::array({{{"channel", 0},
                                             {"time_start", 0.0},
                                             {"time_end", 1.5},
                                             {"transcript", "halo dunia"}}})}}) {
  server_.route("POST", JOB_PATH,
                [this](const RecordedRequest& request, ScriptedResponse& response) { answer_submit(request, response); });
  server_.route("GET", std::string(JOB_PATH) + "/([^/]+)",
                [this](const RecordedRequest& request, ScriptedResponse& response) { answer_poll(request, response); });
}

std::string ProsaStandIn::base_url() const { return server_.url(JOB_PATH); }

void ProsaStandIn::answer_submit(const RecordedRequest& request, ScriptedResponse& response) {
  if (request.header("x-api-key") != api_key_) return reply_json(response, 401, detail("Invalid API key"));
  std::lock_guard lock(mutex_);
  if (submit_answer_) return reply_json(response, submit_answer_->status, submit_answer_->body);
  core::Json body = core::Json::parse(request.body, nullptr, false);
  if (std::string problem = body_problem(body); !problem.empty()) return reply_json(response, 422, detail(problem));
  submitted_.push_back(std::move(body));
  std::string job_id = "job-" + std::to_string(submitted_.size());
  polls_by_job_[job_id] = 0;
  reply_json(response, 200, core::Json{{"job_id", job_id}, {"status", "queued"}}.dump());
}

void ProsaStandIn::answer_poll(const RecordedRequest& request, ScriptedResponse& response) {
  if (request.header("x-api-key") != api_key_) return reply_json(response, 401, detail("Invalid API key"));
  std::lock_guard lock(mutex_);
  const std::string& job_id = request.matches.at(0);
  auto job = polls_by_job_.find(job_id);
  if (job == polls_by_job_.end()) return reply_json(response, 404, detail("Job not found"));
  ++poll_count_;
  std::size_t poll = job->second++;
  if (poll < poll_script_.size()) return reply_json(response, poll_script_[poll].status, poll_script_[poll].body);
  reply_json(response, 200, core::Json{{"job_id", job_id}, {"status", "complete"}, {"result", result_}}.dump());
}

void ProsaStandIn::set_submit_answer(int status, std::string body) {
  std::lock_guard lock(mutex_);
  submit_answer_ = ProsaAnswer{status, std::move(body)};
}

void ProsaStandIn::set_poll_script(std::vector<ProsaAnswer> answers) {
  std::lock_guard lock(mutex_);
  poll_script_ = std::move(answers);
}

void ProsaStandIn::set_result(core::Json result) {
  std::lock_guard lock(mutex_);
  result_ = std::move(result);
}

std::vector<core::Json> ProsaStandIn::submitted() const {
  std::lock_guard lock(mutex_);
  return submitted_;
}

std::size_t ProsaStandIn::poll_count() const {
  std::lock_guard lock(mutex_);
  return poll_count_;
}

}  // namespace quor::testing
