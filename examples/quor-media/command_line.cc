#include "command_line.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace quor::cli {

namespace {

constexpr std::string_view kGlobalHelp =
    "usage: quor-media <command> <input> [options]\n"
    "\n"
    "commands:\n"
    "  prepare <input> --out <dir>          profile the input; for a video also extract its audio,\n"
    "                                       sample its frames and cut segments\n"
    "  caption-image <image> --model <id>   caption an image\n"
    "  transcribe <audio|video> --model <id>\n"
    "                                       transcribe speech\n"
    "  caption-video <video> --model <id>   caption a video\n"
    "\n"
    "quor-media <command> --help lists the command's options and their defaults.\n"
    "\n"
    "options: --quiet (no progress lines), -v / -vv (library log level INFO / DEBUG),\n"
    "         -h / --help, --version\n";

constexpr std::string_view kPrepareHelp =
    "usage: quor-media prepare <input> --out <dir> [options]\n"
    "\n"
    "Profiles the input; for a video also extracts its audio, samples its frames and cuts\n"
    "segments into <dir>, with summary.json (also printed).\n"
    "\n"
    "options:\n"
    "  --out <dir>             the output folder (required)\n"
    "  --segment <s>           segment length in seconds, 0: none (default 10)\n"
    "  --fps <n>               frames sampled per second, a whole number, 1 or more (default 1)\n"
    "  --audio-format <fmt>    wav, mp3, ogg or m4a (default wav)\n"
    "  --force                 replace a finished folder\n";

constexpr std::string_view kCaptionImageHelp =
    "usage: quor-media caption-image <image> --model <id> [options]\n"
    "\n"
    "Captions an image with a multimodal model and prints the result record as JSON.\n"
    "\n"
    "options:\n"
    "  --model <id>            the model (required; ids below)\n"
    "  --language <name>       the caption language (default English)\n";

constexpr std::string_view kTranscribeHelp =
    "usage: quor-media transcribe <audio|video> --model <id> [options]\n"
    "\n"
    "Transcribes speech and prints the result record as JSON. A video's audio, and audio the\n"
    "transcriber cannot read itself (AAC, M4A, ...), is extracted as WAV first.\n"
    "\n"
    "options:\n"
    "  --model <id>            the model (required; ids below)\n";

constexpr std::string_view kCaptionVideoHelp =
    "usage: quor-media caption-video <video> --model <id> [options]\n"
    "\n"
    "Captions a video with a multimodal model and prints the result record as JSON.\n"
    "\n"
    "options:\n"
    "  --model <id>            the model (required; ids below)\n"
    "  --transcriber <id>      caption chunk by chunk from the speech this model transcribes\n"
    "                          (the hybrid captioner's \"e2e_audio_driven\" preset; default: none)\n"
    "  --language <name>       the caption language (default English)\n";

constexpr std::string_view kTimeoutOption =
    "  --timeout <s>           seconds one model request may take, each retry as long (default:\n"
    "                          the library's: 300 per caption attempt with 3 retries, 600 for an\n"
    "                          openai transcription, 60 per google transcription attempt)\n";

constexpr std::string_view kCommonOptions =
    "  --quiet                 no progress lines\n"
    "  -v, -vv                 the library's log from INFO / DEBUG, with its warnings and\n"
    "                          GStreamer's debug details (default: its errors only)\n"
    "  -h, --help              this help\n";

constexpr std::string_view kModelIds =
    "\n"
    "model ids: openai/<model>, openai-chat-completions/<base URL>:<model> (a server that needs\n"
    "no key), google/<model>. Keys come from OPENAI_API_KEY (sent to OPENAI_BASE_URL or the\n"
    "public API, never to a server an id names) and GOOGLE_API_KEY (GOOGLE_GEMINI_BASE_URL).\n";

std::string help_of(std::string_view own, bool model_command) {
  std::string text(own);
  if (model_command) text += kTimeoutOption;
  text += kCommonOptions;
  if (model_command) text += kModelIds;
  return text;
}

struct CommandName {
  std::string_view name;
  Command command;
};
constexpr CommandName kCommands[] = {{"prepare", Command::PREPARE},
                                     {"caption-image", Command::CAPTION_IMAGE},
                                     {"transcribe", Command::TRANSCRIBE},
                                     {"caption-video", Command::CAPTION_VIDEO}};

double parse_segment(const std::string& text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < 0)
    throw UsageError("--segment takes a number of seconds, 0 or more");
  return value;
}

double parse_timeout(const std::string& text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value <= 0)
    throw UsageError("--timeout takes a number of seconds above 0");
  return value;
}

std::int64_t parse_fps(const std::string& text) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 1)
    throw UsageError("--fps takes a whole number of frames per second, 1 or more");
  return value;
}

std::string parse_audio_format(const std::string& text) {
  for (std::string_view format : {"wav", "mp3", "ogg", "m4a"})
    if (text == format) return text;
  throw UsageError("--audio-format takes wav, mp3, ogg or m4a");
}

// Reads the options of one command, in any order around its one input.
class Reader {
 public:
  Reader(const std::vector<std::string>& args, CommandLine& line) : args_(args), line_(line) {}

  void run() {
    for (i_ = 1; i_ < args_.size() && !line_.help; ++i_) {
      const std::string& arg = args_[i_];
      if (options_ended_ || arg.size() < 2 || arg[0] != '-') {
        if (!line_.input.empty()) throw UsageError("only one input may be given");
        if (arg.empty()) throw UsageError("the input must not be empty");
        line_.input = arg;
      } else if (arg == "--") {
        options_ended_ = true;
      } else {
        option(arg);
      }
    }
  }

 private:
  bool is_prepare() const { return line_.command == Command::PREPARE; }
  bool captions() const {
    return line_.command == Command::CAPTION_IMAGE || line_.command == Command::CAPTION_VIDEO;
  }

  void option(const std::string& arg) {
    const std::size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    inline_value_ = eq == std::string::npos ? std::nullopt : std::optional(arg.substr(eq + 1));
    if (name == "-h" || name == "--help") return flag(line_.help);
    if (name == "--quiet") return flag(line_.quiet);
    if (name == "-v" || name == "-vv") {
      no_value(name);
      line_.verbosity = std::min(2, line_.verbosity + (name == "-vv" ? 2 : 1));
      return;
    }
    if (is_prepare()) {
      if (name == "--out") return text(name, line_.out_dir);
      if (name == "--segment") return void(line_.segment_seconds = parse_segment(value(name)));
      if (name == "--fps") return void(line_.fps = parse_fps(value(name)));
      if (name == "--audio-format") return void(line_.audio_format = parse_audio_format(value(name)));
      if (name == "--force") return flag(line_.force);
    } else {
      if (name == "--model") return text(name, line_.model);
      if (name == "--timeout") return void(line_.timeout = parse_timeout(value(name)));
      if (name == "--language" && captions()) return text(name, line_.language);
      if (name == "--transcriber" && line_.command == Command::CAPTION_VIDEO)
        return text(name, line_.transcriber.emplace());
    }
    throw UsageError("unknown option '" + name + "' for this command");
  }

  void flag(bool& target) {
    no_value(args_[i_].substr(0, args_[i_].find('=')));
    target = true;
  }
  void no_value(const std::string& name) const {
    if (inline_value_) throw UsageError(name + " takes no value");
  }
  void text(const std::string& name, std::string& target) {
    target = value(name);
    if (target.empty()) throw UsageError(name + " must not be empty");
  }
  std::string value(const std::string& name) {
    if (inline_value_) return *inline_value_;
    if (i_ + 1 >= args_.size()) throw UsageError(name + " needs a value");
    return args_[++i_];
  }

  const std::vector<std::string>& args_;
  CommandLine& line_;
  std::size_t i_ = 0;
  std::optional<std::string> inline_value_;
  bool options_ended_ = false;
};

}  // namespace

std::string_view help_text(Command command) {
  static const std::string prepare = help_of(kPrepareHelp, false);
  static const std::string caption_image = help_of(kCaptionImageHelp, true);
  static const std::string transcribe = help_of(kTranscribeHelp, true);
  static const std::string caption_video = help_of(kCaptionVideoHelp, true);
  switch (command) {
    case Command::PREPARE: return prepare;
    case Command::CAPTION_IMAGE: return caption_image;
    case Command::TRANSCRIBE: return transcribe;
    case Command::CAPTION_VIDEO: return caption_video;
    case Command::HELP:
    case Command::VERSION: break;
  }
  return kGlobalHelp;
}

CommandLine parse_command_line(const std::vector<std::string>& args) {
  CommandLine line;
  if (args.empty()) throw UsageError("no command given");
  if (args[0] == "-h" || args[0] == "--help") return line;
  if (args[0] == "--version") {
    line.command = Command::VERSION;
    return line;
  }
  bool known = false;
  for (const auto& [name, command] : kCommands) {
    if (args[0] == name) {
      line.command = command;
      known = true;
    }
  }
  if (!known) throw UsageError("unknown command (prepare, caption-image, transcribe or caption-video)");
  Reader(args, line).run();
  if (line.help) return line;
  if (line.input.empty()) throw UsageError("no input given");
  if (line.command == Command::PREPARE && line.out_dir.empty()) throw UsageError("prepare needs --out <dir>");
  if (line.command != Command::PREPARE && line.model.empty()) throw UsageError("this command needs --model <id>");
  return line;
}

}  // namespace quor::cli
