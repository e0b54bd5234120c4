#include "command_line.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace quor::cli {

const std::string_view USAGE =
    "usage: quor-media <command> <input> [options]\n"
    "\n"
    "commands:\n"
    "  prepare <input> --out <dir> [--segment <s>] [--fps <n>] [--audio-format wav|mp3|ogg|m4a] [--force]\n"
    "      profile the input; for a video also extract its audio, sample its frames and cut segments\n"
    "  caption-image <image> --model <id>      caption an image\n"
    "  transcribe <audio|video> --model <id>   transcribe speech\n"
    "  caption-video <video> --model <id> [--transcriber <id>]\n"
    "      caption a video; with a transcriber, chunk by chunk from its speech\n"
    "\n"
    "model ids: openai/<model>, openai-chat-completions/<base URL>:<model>, google/<model>;\n"
    "keys come from OPENAI_API_KEY (OPENAI_BASE_URL) and GOOGLE_API_KEY (GOOGLE_GEMINI_BASE_URL)\n"
    "\n"
    "options: --quiet (no progress lines), -v / -vv (library log level INFO / DEBUG), -h / --help\n";

namespace {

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
    for (i_ = 1; i_ < args_.size() && line_.command != Command::HELP; ++i_) {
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

  void option(const std::string& arg) {
    const std::size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    inline_value_ = eq == std::string::npos ? std::nullopt : std::optional(arg.substr(eq + 1));
    if (name == "-h" || name == "--help") {
      no_value(name);
      line_ = CommandLine{};
      return;
    }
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
    } else if (name == "--model") {
      return text(name, line_.model);
    } else if (name == "--transcriber" && line_.command == Command::CAPTION_VIDEO) {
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

CommandLine parse_command_line(const std::vector<std::string>& args) {
  CommandLine line;
  if (args.empty()) throw UsageError("no command given");
  if (args[0] == "-h" || args[0] == "--help") return line;
  bool known = false;
  for (const auto& [name, command] : kCommands) {
    if (args[0] == name) {
      line.command = command;
      known = true;
    }
  }
  if (!known) throw UsageError("unknown command (prepare, caption-image, transcribe or caption-video)");
  Reader(args, line).run();
  if (line.command == Command::HELP) return line;
  if (line.input.empty()) throw UsageError("no input given");
  if (line.command == Command::PREPARE && line.out_dir.empty()) throw UsageError("prepare needs --out <dir>");
  if (line.command != Command::PREPARE && line.model.empty()) throw UsageError("this command needs --model <id>");
  return line;
}

}  // namespace quor::cli
