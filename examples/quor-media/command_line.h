// The quor-media command line: which command, its input and its options.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quor::cli {

enum class Command { HELP, VERSION, PREPARE, CAPTION_IMAGE, TRANSCRIBE, CAPTION_VIDEO };

struct CommandLine {
  Command command = Command::HELP;
  bool help = false;  // --help after a command: that command's help
  std::string input;
  // prepare
  std::string out_dir;
  double segment_seconds = 10.0;  // 0: no segments
  std::int64_t fps = 1;
  std::string audio_format = "wav";
  bool force = false;
  // the model commands
  std::string model;
  std::optional<std::string> transcriber;  // caption-video: the hybrid captioner's transcriber
  std::optional<double> timeout;           // seconds per model request; absent: the library's
  std::string language = "English";        // caption-image and caption-video
  // common
  bool quiet = false;
  int verbosity = 0;  // 1: INFO, 2: DEBUG
};

// A command line that cannot run (exit code 2). Its message names the
// option at fault, never a value given to it.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The arguments after the program name. Options may come before or after
// the input, as "--name value" or "--name=value"; "--" ends them.
CommandLine parse_command_line(const std::vector<std::string>& args);

// The help text printed by --help: the global one for HELP, else the command's.
std::string_view help_text(Command command);

}  // namespace quor::cli
