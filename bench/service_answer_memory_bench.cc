// Peak memory of the transcription converters reading a large answer, against
// the answer's size: a 51.5 MB verbose transcription JSON (Whisper), a 48 MB
// complete Prosa job, and a 48 MiB AI_TRANSCRIBE answer from Snowflake, in a
// result chunk of about 100 KB on the wire that inflates to it, and inline in
// the statement's answer. This program serves
// the answers from loopback stand-ins and runs each converter's exchange and
// reading of the answer, as a conversion does it, in a child of its own (this
// program with --child), whose VmHWM less that of a child that only starts is
// compared with the answer's size; the target is under 3x. What the
// converters return (the transcripts) is counted in the peak too. The
// YouTube rows fetch a 200 MB timed-text track, valid UTF-8 and with a stray
// byte in its first line that has to be repaired.
//
// The vector services' rows: a 60 MB Elasticsearch kNN search answer whose
// hit carries one long vector in its _source, and 60 MB TwelveLabs embed
// answers, one whose vector is that long and one holding a 512-number vector
// beside a long list, each read by the client's call as the router makes
// it; the target there is a peak under 3x the answer + 100 MB.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/peak_memory.h"
#include "bench/peer_comparison.h"
#include "quor/clients/snowflake/session.h"
#include "quor/clients/snowflake/snowflake_error.h"
#include "quor/clients/youtube/transcript_client.h"
#include "quor/clients/elasticsearch/elasticsearch_client.h"
#include "quor/core/task.h"
#include "quor/core/value.h"
#include "quor/inference/builder/build_em_invoker.h"
#include "quor/inference/exceptions.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr/openai_whisper_audio_to_text.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/prosa_audio_to_text.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/snowflake_audio_to_text.h"
#include "quor/testing/gzip.h"
#include "quor/testing/loopback_server.h"
#include "quor/testing/prosa_stand_in.h"
#include "quor/testing/snowflake_stand_in.h"
#include "quor/testing/youtube_stand_in.h"

namespace {

using quor::core::Json;
namespace asr = quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::asr;

constexpr int RUNS = 3;
constexpr double TARGET_RATIO = 3.0;

// Segments and words as a verbose transcription answer writes them.
std::string verbose_json(std::size_t bytes) {
  std::string segments, words;
  for (int i = 0; segments.size() + words.size() < bytes; ++i) {
    if (i > 0) segments += ',', words += ',';
    segments += fmt::format(
        R"({{"id":{0},"seek":{1},"start":{2}.0,"end":{2}.5,"text":" segment number {0} of the talk","tokens":[50364,{0},50414],)"
        R"("temperature":0.0,"avg_logprob":-0.25,"compression_ratio":1.4,"no_speech_prob":0.01}})",
        i, i * 100, i);
    words += fmt::format(R"({{"word":"word{0}","start":{0}.0,"end":{0}.4}})", i);
  }
  return R"({"task":"transcribe","language":"english","duration":1.0,"text":"talk","segments":[)" + segments +
         R"(],"words":[)" + words + "]}";
}

// Speaker segments as AI_TRANSCRIBE writes them, about 120 bytes each.
std::string ai_transcribe_json(std::size_t bytes) {
  std::string segments;
  for (int i = 0; segments.size() < bytes; ++i) {
    if (i > 0) segments += ',';
    segments += fmt::format(
        R"({{"start":{0}.0,"end":{0}.5,"speaker_label":"SPEAKER_0{1}","text":"and this is sentence {0} of what was said"}})", i,
        i % 2);
  }
  return R"({"audio_duration":1.0,"text":"talk","segments":[)" + segments + "]}";
}

Json prosa_result(std::size_t bytes) {
  Json data = Json::array();
  std::size_t size = 0;
  for (int i = 0; size < bytes; ++i) {
    data.push_back({{"channel", 0}, {"time_start", i}, {"time_end", i + 1}, {"transcript", "kata demi kata " + std::to_string(i)}});
    size += 80;
  }
  return {{"data", std::move(data)}};
}

std::string self_path();  // below

// The Snowflake result budget: SnowflakeSession::sql reading results of
// small rows, each of which costs many times its text held as values. The
// rows may take the 64 MiB budget in memory; the target is a peak under 3x
// the budget + 150 MB over a bare start, whether the result fits or is
// refused, and a gzip bomb refused within 3 s.
namespace result_budget {

constexpr double BUDGET_MB = 64.0 * 1024 * 1024 / 1e6;
constexpr double TARGET_MB = 3 * BUDGET_MB + 150;
constexpr double BOMB_TARGET_SECONDS = 3;

// Rows of `cells` cells of `cell_bytes` characters each, as a chunk writes
// them, about `bytes` long.
std::string rows_text(std::size_t bytes, int cells, std::size_t cell_bytes) {
  std::string row = "[";
  for (int i = 0; i < cells; ++i) row += (i ? ",\"" : "\"") + std::string(cell_bytes, 'x') + "\"";
  row += "]";
  std::string text;
  text.reserve(bytes + row.size() + 1);
  while (text.size() < bytes) {
    if (!text.empty()) text += ',';
    text += row;
  }
  return text;
}

// "fits" or "refused": what sql() must do with the stand-in's result.
int run_child(const std::string& job, const std::string& url) {
  const auto colon = url.rfind(':');
  const quor::core::Mapping config{{"account", "acme"}, {"user", "bob"}, {"password", "stand-in-password"},
                                   {"host", url.substr(0, colon)}, {"port", std::stoll(url.substr(colon + 1))},
                                   {"protocol", "http"}};
  auto session = quor::clients::snowflake::create_snowflake_session(config);
  try {
    const auto rows = session->sql("SELECT BIG");
    return job.ends_with("fits") && !rows.empty() ? 0 : 1;
  } catch (const quor::clients::snowflake::SnowflakeError& e) {
    return job.ends_with("refused") && e.message() == "the result is larger than 64 MiB" ? 0 : 1;
  }
}

// Each chunk's text is dropped once it is compressed: a bomb's is large.
void measure(const char* what, bool fits, std::vector<std::string> chunk_texts, bool bomb = false) {
  quor::testing::SnowflakeStandIn stand_in;
  const std::string base = stand_in.server().url("");
  quor::core::Json chunks = quor::core::Json::array();
  double text_bytes = 0;
  for (std::size_t i = 0; i < chunk_texts.size(); ++i) {
    const std::string path = fmt::format("chunks/{}", i);
    stand_in.server().respond("GET", "/" + path, 200, quor::testing::gzip(chunk_texts[i]), "application/octet-stream");
    text_bytes += static_cast<double>(chunk_texts[i].size());
    std::string().swap(chunk_texts[i]);
    chunks.push_back({{"url", base + path}});
  }
  const std::string answer = quor::core::Json{{"rowset", Json::array()}, {"chunks", chunks}}.dump();
  stand_in.on_statement([answer](const quor::testing::RecordedStatement&) -> std::optional<std::string> { return answer; });
  const std::string authority = base.substr(base.find("//") + 2, base.size() - base.find("//") - 3);
  const std::string job = std::string("snowflake-budget-") + (fits ? "fits" : "refused");
  std::vector<double> peaks, seconds;
  for (int i = 0; i < RUNS; ++i) {
    const double start = static_cast<double>(quor::bench::child_peak_kb({self_path(), "--child", "start", authority}));
    const auto began = std::chrono::steady_clock::now();
    const double peak = static_cast<double>(quor::bench::child_peak_kb({self_path(), "--child", job, authority}));
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    peaks.push_back((peak - start) * 1024 / 1e6);
  }
  std::printf("snowflake result budget, %s (%.1f MB of text, %s): peak RSS over a bare start, median of %d: %.0f MB "
              "(target < %.0f MB), %.2f s%s, load %.1f\n",
              what, text_bytes / 1e6, fits ? "returned" : "refused", RUNS, quor::bench::median(peaks), TARGET_MB,
              quor::bench::median(seconds), bomb ? fmt::format(" (target < {:.0f} s)", BOMB_TARGET_SECONDS).c_str() : "",
              quor::bench::load_average());
  std::fflush(stdout);
}

void measure_all() {
  measure("one gzip chunk of one-cell rows", false, {rows_text(48u << 20, 1, 1)});
  measure("four gzip chunks of one-cell rows", false, std::vector<std::string>(4, rows_text(8u << 20, 1, 1)));
  measure("a gzip bomb of one-cell rows", false, {rows_text(std::size_t{1} << 30, 1, 1)}, true);
  // Close to the budget: 560,000 one-cell rows, and 128,000 rows of three
  // 40-character cells.
  measure("one-cell rows that fit", true, std::vector<std::string>(4, rows_text(840'000, 1, 1)));
  measure("three-cell rows that fit", true, std::vector<std::string>(4, rows_text(4'200'000, 3, 40)));
}

}  // namespace result_budget

constexpr const char* YOUTUBE_VALID_VIDEO = "bigtrack001";
constexpr const char* YOUTUBE_STRAY_BYTE_VIDEO = "bigtrack002";

// Caption lines as the timed-text endpoint writes them, escaped twice, about
// 80 bytes each; with `stray_byte` the first line holds a Latin-1 byte.
std::string timed_text_xml(std::size_t bytes, bool stray_byte) {
  std::string xml = R"(<?xml version="1.0" encoding="utf-8" ?><transcript>)";
  xml.reserve(bytes + 128);
  for (int i = 0; xml.size() < bytes; ++i)
    xml += fmt::format(R"(<text start="{0}.25" dur="2.5">it&amp;#39;s line {0} of what was said</text>)", i);
  if (stray_byte) xml[xml.find("line")] = '\xE9';
  return xml + "</transcript>";
}

// The transcript client's fetch of one large track, the list of tracks and
// the timed text.
int run_youtube_child(const std::string& video_id, const std::string& url) {
  quor::clients::youtube::TranscriptClient client({.base_url = url});
  return client.fetch(video_id, {"en"}).snippets.size() > 1 ? 0 : 1;
}

// A JSON list of `count` numbers as embeddings write them, 13 bytes each.
std::string number_list(std::size_t count) {
  std::string out = "[";
  out.reserve(count * 13 + 1);
  for (std::size_t i = 0; i < count; ++i) out += fmt::format("{}0.0{:09d}", i == 0 ? "" : ",", i);
  return out + "]";
}

constexpr std::size_t LONG_VECTOR_NUMBERS = 60'000'000 / 13;  // 60 MB of them
constexpr double VECTOR_TARGET_EXTRA_MB = 100;

// One vector client's call against the stand-in at `url`: 0 when it read
// what the answer holds (or refused a vector too long, as it must).
int run_vector_child(const std::string& job, const std::string& url) {
  if (job == "elasticsearch-search") {
    const quor::clients::elasticsearch::ElasticsearchClient client(url);
    const auto hits = quor::core::syncify(client.knn_search("routes", {1.0, 0.0}, 1));
    return hits.size() == 1 && hits[0].text == "a bar chart" ? 0 : 1;
  }
  // The answers are under the 64 MiB every other client reads.
  quor::core::Mapping config{{"base_url", url}, {"max_answer_bytes", std::int64_t{64} << 20}};
  auto embed = quor::inference::build_em_invoker("twelvelabs/marengo3.0", {{"credentials", "k"}, {"config", config}});
  try {
    const auto vectors = quor::core::syncify(embed->invoke({"a bar chart"}));
    return job == "twelvelabs-beside-a-list" && vectors.at(0).size() == 512 ? 0 : 1;
  } catch (const quor::inference::BaseInvokerError& e) {
    return job == "twelvelabs-long-vector" && std::string(e.what()).find("more than") != std::string::npos ? 0 : 1;
  }
}

// One converter's exchange with the stand-in at `url` and its reading of the
// answer, the step of a conversion that meets the answer.
int run_child(const std::string& job, const std::string& url) {
  if (job == "start") return 0;
  if (job.starts_with("snowflake-budget-")) return result_budget::run_child(job, url);
  if (job == "youtube") return run_youtube_child(YOUTUBE_VALID_VIDEO, url);
  if (job == "youtube-repaired") return run_youtube_child(YOUTUBE_STRAY_BYTE_VIDEO, url);
  if (job.starts_with("elasticsearch-") || job.starts_with("twelvelabs-")) return run_vector_child(job, url);
  std::vector<quor::core::AudioTranscript> transcripts;
  if (job == "whisper") {
    asr::promptable_asr::ASRBasedOpenAIAudioToText whisper({.api_key = "k", .base_url = url});
    const quor::clients::openai::UploadFile file{"audio.flac", quor::core::Bytes(std::string("fLaC")), "audio/flac"};
    transcripts = whisper._create_transcription_and_convert(file, std::nullopt);
  } else if (job == "prosa") {
    asr::ASRBasedProsaAudioToText prosa({.api_key = quor::testing::ProsaStandIn::API_KEY, .base_url = url});
    transcripts = quor::core::syncify(prosa._process_audio_transcription("UklGRg==", std::nullopt));
  } else {
    // Snowflake: the stand-in's session settings, passed as "host:port".
    const auto colon = url.rfind(':');
    quor::core::Mapping config{{"account", "acme"}, {"user", "bob"}, {"password", "stand-in-password"},
                               {"host", url.substr(0, colon)}, {"port", std::stoll(url.substr(colon + 1))},
                               {"protocol", "http"}};
    asr::ASRBasedSnowflakeAudioToText snowflake({.session_config = quor::core::Value(std::move(config))});
    transcripts = snowflake._transcribe_stage_file("@stage/audio.wav");
  }
  return transcripts.size() > 1 ? 0 : 1;
}

std::string self_path() {
  std::vector<char> buffer(4096);
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  return n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : "";
}

void measure(const char* job, const std::string& url, std::size_t body_bytes) {
  std::vector<double> ratios;
  for (int i = 0; i < RUNS; ++i) {
    const double start = static_cast<double>(quor::bench::child_peak_kb({self_path(), "--child", "start", url}));
    const double peak = static_cast<double>(quor::bench::child_peak_kb({self_path(), "--child", job, url}));
    ratios.push_back((peak - start) * 1024 / static_cast<double>(body_bytes));
  }
  std::printf("%s: answer %.1f MB, peak RSS over a bare start, median of %d: %.2fx the answer (target < %.1fx), load %.1f\n",
              job, static_cast<double>(body_bytes) / 1e6, RUNS, quor::bench::median(ratios), TARGET_RATIO,
              quor::bench::load_average());
  std::fflush(stdout);
}

void measure_youtube() {
  quor::testing::YouTubeStandIn youtube;
  const std::size_t bytes = 200'000'000;
  std::string valid = timed_text_xml(bytes, false);
  const std::size_t size = valid.size();
  youtube.add_video(YOUTUBE_VALID_VIDEO, {{.language_code = "en", .timed_text_xml = std::move(valid)}});
  measure("youtube", youtube.base_url(), size);
  youtube.add_video(YOUTUBE_VALID_VIDEO, {});
  youtube.add_video(YOUTUBE_STRAY_BYTE_VIDEO, {{.language_code = "en", .timed_text_xml = timed_text_xml(bytes, true)}});
  measure("youtube-repaired", youtube.base_url(), size);
}

void measure_vector(const char* job, const std::string& url, std::size_t body_bytes) {
  std::vector<double> peaks;
  for (int i = 0; i < RUNS; ++i) {
    const double start = static_cast<double>(quor::bench::child_peak_kb({self_path(), "--child", "start", url}));
    const double peak = static_cast<double>(quor::bench::child_peak_kb({self_path(), "--child", job, url}));
    peaks.push_back((peak - start) / 1024);
  }
  const double answer_mb = static_cast<double>(body_bytes) / (1 << 20);
  const double peak_mb = quor::bench::median(peaks);
  std::printf("%s: answer %.1f MiB, peak RSS over a bare start, median of %d: %.1f MiB = %.2fx the answer "
              "(target < %.0f MiB: 3x + %.0f MiB), load %.1f\n",
              job, answer_mb, RUNS, peak_mb, peak_mb / answer_mb, TARGET_RATIO * answer_mb + VECTOR_TARGET_EXTRA_MB,
              VECTOR_TARGET_EXTRA_MB, quor::bench::load_average());
  std::fflush(stdout);
}

void measure_vector_services() {
  quor::testing::LoopbackServer elasticsearch;
  const std::string search = R"({"took":3,"hits":{"total":{"value":1},"hits":[{"_id":"chart-0","_score":0.9,)"
                             R"("_source":{"text":"a bar chart","label":"chart","embedding":)" +
                             number_list(LONG_VECTOR_NUMBERS) + "}}]}}";
  elasticsearch.respond_json("POST", "/routes/_search", search);
  measure_vector("elasticsearch-search", elasticsearch.url(""), search.size());

  quor::testing::LoopbackServer twelvelabs;
  const std::string one_vector = R"({"data":[{"embedding":)" + number_list(LONG_VECTOR_NUMBERS) + "}]}";
  twelvelabs.respond_json("POST", "/v1.3/embed-v2", one_vector);
  measure_vector("twelvelabs-long-vector", twelvelabs.url(""), one_vector.size());
  const std::string beside = R"({"data":[{"embedding":)" + number_list(512) + R"(}],"metadata":{"frames":)" +
                             number_list(LONG_VECTOR_NUMBERS) + "}}";
  twelvelabs.respond_json("POST", "/v1.3/embed-v2", beside);
  measure_vector("twelvelabs-beside-a-list", twelvelabs.url(""), beside.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--child") return run_child(argv[2], argv[3]);

  quor::testing::LoopbackServer whisper;
  const std::string transcription = verbose_json(51'500'000);
  whisper.respond_json("POST", "/v1/audio/transcriptions", transcription);
  measure("whisper", whisper.url("/v1"), transcription.size());

  quor::testing::ProsaStandIn prosa;
  const Json result = prosa_result(48'000'000);
  const std::size_t job_bytes = result.dump().size();
  prosa.set_result(result);
  measure("prosa", prosa.base_url(), job_bytes);

  quor::testing::SnowflakeStandIn snowflake;
  const std::string row = Json::array({ai_transcribe_json(48u << 20)}).dump();
  snowflake.server().respond("GET", "/chunks/1", 200, quor::testing::gzip(row), "application/octet-stream");
  const std::string base = snowflake.server().url("");
  snowflake.on_statement([base](const quor::testing::RecordedStatement&) -> std::optional<std::string> {
    return Json{{"rowset", Json::array()}, {"chunks", Json::array({{{"url", base + "chunks/1"}}})}}.dump();
  });
  auto authority = [](const std::string& url) { return url.substr(url.find("//") + 2, url.size() - url.find("//") - 3); };
  measure("snowflake", authority(base), row.size());

  // The same answer inline, in the statement's own answer.
  quor::testing::SnowflakeStandIn inline_snowflake;
  const std::string envelope_rowset = "[" + row + "]";
  inline_snowflake.on_statement([&envelope_rowset](const quor::testing::RecordedStatement&) -> std::optional<std::string> {
    return R"({"rowset": )" + envelope_rowset + "}";
  });
  measure("snowflake-inline", authority(inline_snowflake.server().url("")), row.size());

  result_budget::measure_all();
  measure_youtube();
  measure_vector_services();
  return 0;
}
