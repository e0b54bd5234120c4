// The shared base of the GStreamer media processors: availability, the stable
// configuration, encoder and muxer choice, temporary files, decodebin pad
// routing and the one file-transcode pipeline the processors run on.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor/core/record.h"
#include "quor/multimodal/media_toolkit/media_toolkit.h"
#include "quor/multimodal/media_toolkit/processor/backends/gst_handles.h"
#include "quor/multimodal/media_toolkit/processor/backends/process_config.h"

namespace quor::multimodal::media_toolkit::processor::backends {

// Whether GStreamer 1.0 can be used in this process. Probed once, on first
// read, without initialising GStreamer (a failed probe logs "GStreamer not
// available" once); reads false while a core::ScopedUnavailablePackages
// hides the package "gi". Converts to bool: `if (GST_AVAILABLE)`.
struct GstAvailability {
  operator bool() const;
};
inline constexpr GstAvailability GST_AVAILABLE{};

inline constexpr std::int64_t DEFAULT_TIMEOUT_SECONDS = 300;

// A pipeline time-out override: std::nullopt is "no override" (the
// configuration's timeout applies); a Value is the override itself, where a
// null Value counts as an invalid value.
using TimeoutOverride = std::optional<core::Value>;
inline const TimeoutOverride _UNSET_TIMEOUT = std::nullopt;

// A chosen encoder: one row of an encoder table. Immutable; compares and
// hashes by value.
struct EncoderFormatInfo {
  const std::string encoder;
  const std::string muxer;
  const std::string extension;  // without the dot
  const std::string mime;
  friend bool operator==(const EncoderFormatInfo&, const EncoderFormatInfo&) = default;
};

// An encoder table row (muxer, extension, MIME type) and an ordered table.
struct FormatRow {
  std::string muxer;
  std::string extension;
  std::string mime;
};
using FormatMap = std::vector<std::pair<std::string, FormatRow>>;

// The stable configuration of every GStreamer processor. Not frozen; the
// family backends derive their own records from it.
struct GstBaseConfig {
  static constexpr std::string_view record_name = "GstBaseConfig";
  std::optional<std::int64_t> timeout = DEFAULT_TIMEOUT_SECONDS;  // range checked when a pipeline runs
  bool audio_passthrough = true;
  std::optional<std::string> video_encoder = std::nullopt;  // pin; absent or "" chooses automatically
  std::optional<std::string> audio_encoder = std::nullopt;

  virtual ~GstBaseConfig() = default;
  template <class Self, class V>
  static void visit_fields(Self& self, V& v) {
    v("timeout", self.timeout);
    v("audio_passthrough", self.audio_passthrough);
    v("video_encoder", self.video_encoder);
    v("audio_encoder", self.audio_encoder);
  }
  static GstBaseConfig model_validate(const core::Value& input) {
    return core::record::validate<GstBaseConfig>(input);
  }
  core::Mapping model_dump() const { return core::record::dump_fields(*this); }
};

// The once-only audio flag of one transcode run. Raw audio pads may arrive on
// several streaming threads: `mutex` serialises the extract attempts.
struct AudioLinkedFlag {
  std::atomic<bool> value{false};
  std::mutex mutex;
};

// What the pad router of one run needs; fixed before the pipeline starts.
struct TranscodeRoute {
  GstElement* pipeline = nullptr;
  GstElement* mux = nullptr;     // absent for the "wavenc" extract recipe
  GstElement* v_head = nullptr;  // absent without a video branch
  GstElement* file_sink = nullptr;
  FileTranscodeOptions options;
  AudioLinkedFlag* audio_linked = nullptr;
};

// Abstract. A concrete processor gives _process_single and _execute_pipeline,
// constructs MediaToolkit with `require_gstreamer(descriptor())` (so a missing
// GStreamer is refused before anything else), and hands this constructor its
// configuration record type and any narrowing of the audio table.
//
// One instance may serve overlapping process calls: runs share only the
// configuration and the selected encoders, which they read. Pad handlers run
// on GStreamer's streaming threads and never raise.
class BaseGstreamerProcessor : public virtual MediaToolkit {
 public:
  static const ClassDescriptor& descriptor();
  // `cls`, after refusing with MediaBackendUnavailableError (backend
  // "GStreamer") when GST_AVAILABLE is false.
  static const ClassDescriptor& require_gstreamer(const ClassDescriptor& cls);

  static inline const FormatMap _VIDEO_FORMAT_MAP = {
      {"x264enc", {"mp4mux", "mp4", "video/mp4"}},
      {"nvh264enc", {"mp4mux", "mp4", "video/mp4"}},
      {"vaapih264enc", {"mp4mux", "mp4", "video/mp4"}},
      {"avenc_h264", {"mp4mux", "mp4", "video/mp4"}},
      {"avenc_mpeg4", {"mp4mux", "mp4", "video/mp4"}},
      {"avenc_mjpeg", {"avimux", "avi", "video/avi"}},
      {"avenc_prores", {"qtmux", "mov", "video/quicktime"}},
  };
  static inline const FormatMap _AUDIO_FORMAT_MAP = {
      {"lamemp3enc", {"id3mux", "mp3", "audio/mpeg"}},
      {"wavenc", {"wavenc", "wav", "audio/x-wav"}},
      {"voaacenc", {"mp4mux", "m4a", "audio/mp4"}},
      {"faac", {"mp4mux", "m4a", "audio/mp4"}},
      {"avenc_aac", {"mp4mux", "m4a", "audio/mp4"}},
      {"fdkaacenc", {"mp4mux", "m4a", "audio/mp4"}},
      {"avenc_opus", {"oggmux", "ogg", "audio/ogg"}},
  };

  const std::vector<std::string>& supported_mimetypes() const override;

  // The stable configuration (a config_model record); a snapshot that stays
  // valid while held, even when a subclass replaces the configuration.
  std::shared_ptr<const GstBaseConfig> config() const;
  const std::optional<EncoderFormatInfo>& video_encoder_info() const noexcept { return video_encoder_info_; }
  const std::optional<EncoderFormatInfo>& audio_encoder_info() const noexcept { return audio_encoder_info_; }

  // config_model / _coerce_config of a record type C derived from
  // GstBaseConfig: a mapping is validated into a new C (ValidationError), a
  // null Value gives the defaults, a C held as a Value is copied.
  template <class C>
  static std::shared_ptr<const GstBaseConfig> _coerce_config(const core::Value& config) {
    if (config.is_none()) return std::make_shared<const C>();
    return std::make_shared<const C>(C::model_validate(config));
  }

  // The encoder choice over `format_map` (see the .cc for the rules).
  // RuntimeError when the pin cannot be used or no row fits.
  EncoderFormatInfo _select_encoder(const FormatMap& format_map, const std::optional<std::string>& pinned,
                                    std::string_view label, bool check_muxer = false) const;
  EncoderFormatInfo _select_video_encoder() const;
  EncoderFormatInfo _select_audio_encoder() const;

  // Per-call configuration: absent stays absent, an R held as a Value (a
  // record of a class derived from R included) is kept as its R part, a
  // mapping is validated into an R; TypeError "process_config must be a {R},
  // dict, or None; got {type}." otherwise, with " (wrong subclass)" for
  // another ProcessorProcessConfig.
  template <class R>
  static std::optional<R> _coerce_process_config(const core::Value& process_config) {
    if (process_config.is_none()) return std::nullopt;
    if (auto instance = process_config.as_instance<R>()) return *instance;
    if (process_config.is_mapping()) return R::model_validate(process_config);
    throw_process_config_type(R::record_name, process_config);
  }

  // Registry and run-time checks of elements; virtual as a test seam.
  virtual bool _is_element_available(const std::string& name) const;
  virtual bool _is_encoder_runtime_usable(const std::string& encoder_name) const;
  // The first candidate in the registry, else "".
  std::string _select_best_element(const std::vector<std::string>& candidates) const;

  // A positive integer override (or config timeout when unset); anything
  // else warns "Invalid timeout value ({candidate}), using default of 300
  // seconds." and gives DEFAULT_TIMEOUT_SECONDS.
  std::int64_t _resolve_pipeline_timeout(const TimeoutOverride& timeout_override = _UNSET_TIMEOUT) const;

  // Blocking: seeks (when given), plays, waits for EOS, ERROR or the time-out
  // on the bus, and leaves the pipeline in NULL on every exit. RuntimeError
  // for everything but EOS; CancelledError as soon as the asyncify job it
  // runs in is asked to stop.
  void _run_bus_loop(GstElement* pipeline, std::optional<std::pair<double, double>> seek = std::nullopt,
                     const TimeoutOverride& timeout_override = _UNSET_TIMEOUT) const;

  // Calls `handler` once per new decodebin pad, as soon as its caps are known.
  // The handler must stay valid until the pipeline is in NULL.
  using PadHandler = std::function<void(GstPad*)>;
  void _connect_decodebin_pads(GstElement* decodebin, PadHandler handler) const;

  // Blocking: builds, runs and tears down the transcode pipeline; returns
  // the path written and whether an audio extract branch was linked.
  std::pair<std::string, bool> _run_file_transcode(const std::string& input_path, const std::string& output_path,
                                                   std::optional<FileTranscodeOptions> options = std::nullopt,
                                                   const TimeoutOverride& timeout_override = _UNSET_TIMEOUT) const;
  bool _should_autoplug_continue(GstCaps* caps, const AudioMode& audio_mode) const;
  void _route_transcode_pad(GstPad* pad, TranscodeRoute& route) const;
  void _link_pad_to_fakesink(GstPad* pad, GstElement* pipeline) const;

  // Branches. The audio operations run on streaming threads and never raise.
  // The returned elements are in no bin yet; an MP3 encoder is followed by
  // xingmux when it is installed, so the file states its length.
  virtual std::optional<std::vector<ElementRef>> _build_audio_reencode_elements(
      std::optional<std::int64_t> sample_rate = std::nullopt, std::optional<std::int64_t> channels = std::nullopt) const;
  // A chain that fails is set to NULL and removed again (its muxer pad
  // released), so it cannot stall the muxer and a later pad can retry.
  bool _link_audio_element_chain(GstPad* pad, std::vector<ElementRef> elements, GstElement* downstream,
                                 GstElement* pipeline) const;
  void _link_audio_extract_branch(GstPad* pad, GstElement* downstream, GstElement* pipeline,
                                  AudioLinkedFlag& audio_linked, std::optional<std::int64_t> sample_rate = std::nullopt,
                                  std::optional<std::int64_t> channels = std::nullopt) const;
  // The head ("v_queue") of a new video branch linked into `mux`; the
  // pipeline holds it. RuntimeError "Failed to create GStreamer element ..."
  GstElement* _build_video_branch(GstElement* pipeline, GstElement* mux, bool preserve_fps = false,
                                  std::optional<std::int64_t> target_fps = std::nullopt) const;
  void _link_audio_pad(GstPad* pad, const std::string& caps_str, GstElement* mux, GstElement* pipeline,
                       bool force_reencode = false) const;

  // Stand-alone caps routing for subclasses that build their own pipelines.
  bool _on_autoplug_continue(GstElement* element, GstPad* pad, GstCaps* caps) const;
  // The arguments must stay valid until the pipeline is in NULL.
  void _handle_new_stream(GstPad* pad, GstElement* v_head, GstElement* mux, GstElement* pipeline) const;
  void _link_pad_by_caps(GstPad* pad, GstCaps* caps, GstElement* v_head, GstElement* mux,
                         GstElement* pipeline) const;

  // Temporary files. The input is a new private file "gst_in_" + uid +
  // extension in the system temporary folder; a failed write removes it.
  core::Task<std::pair<std::string, std::string>> _write_input_tempfile(inference::AttachmentPtr attachment) const;
  // Removes each existing path (not directories); failures are warnings.
  // The names are gone on return; the space of large files is given back
  // on the worker pool.
  void _cleanup(const std::vector<std::string>& file_paths) const;
  // The muxer ("mux") for the selected video encoder and the output path with
  // a trailing ".mp4" turned into the container's extension. The element may
  // be null when GStreamer cannot make it.
  std::pair<ElementRef, std::string> _make_muxer_and_output_path(const std::string& output_path) const;
  // The output path _make_muxer_and_output_path gives, without the muxer.
  std::string _output_path_for(const std::string& output_path) const;
  // Creates `path` as a new private file (0600, never through a link);
  // OSError (FileExistsError when taken) otherwise.
  static void _create_private_file(const std::string& path);

 protected:
  struct Setup {
    core::Value config;  // mapping, a config record held as a Value, or null
    std::shared_ptr<const GstBaseConfig> (*coerce)(const core::Value&) = &_coerce_config<GstBaseConfig>;
    // Narrows the audio table before the audio choice (null: the whole table).
    FormatMap (*audio_table)(const GstBaseConfig&) = nullptr;
    bool enable_video = true;
    bool enable_audio = true;
  };
  explicit BaseGstreamerProcessor(Setup setup);
  BaseGstreamerProcessor() {}

  // One staged run: writes the input to a temporary file, claims the output
  // "gst_out_" + uid + `output_suffix` (its extension fixed as the encode
  // recipe fixes it), runs _run_file_transcode with `options` and the
  // configuration's timeout on a worker, reads the output and removes both
  // files on every path.
  // `precheck`, when given, looks at the staged input on the worker first;
  // false skips the run (`ran` false, nothing read).
  struct StagedRun {
    core::Bytes output;
    bool audio_linked = false;
    bool ran = true;
  };
  using Precheck = std::function<bool(const std::string& input_path)>;
  core::Task<StagedRun> _run_staged(inference::AttachmentPtr attachment, FileTranscodeOptions options,
                                    std::string output_suffix, Precheck precheck = {});
  // The configuration's timeout as a pipeline time-out override.
  TimeoutOverride _configured_timeout() const;
  // The per-call record under the option "process_config" (TypeError for any
  // other option), coerced as _coerce_process_config does.
  template <class R>
  static std::optional<R> _process_config_option(const core::Options& options) {
    reject_other_options(options);
    const core::Value* given = options.find("process_config");
    return given ? _coerce_process_config<R>(*given) : std::nullopt;
  }

  // Replaces the stable configuration (runs in flight keep their snapshot).
  void _replace_config(std::shared_ptr<const GstBaseConfig> config);
  // 8 lowercase hex digits from a new random UUID; a test seam.
  virtual std::string _new_uid() const;

  // Lists item by item through _process_single; a single attachment is
  // returned unchanged when _should_skip_processing says so.
  core::Task<MediaValue> _process(MediaValue attachment, core::Options options) override;
  virtual bool _should_skip_processing(const inference::Attachment& attachment) const;
  virtual core::Task<inference::AttachmentPtr> _process_single(inference::AttachmentPtr attachment) = 0;
  virtual core::Task<bool> _execute_pipeline(std::string input_path, std::string output_path) = 0;

 private:
  // Links `pad` to the video branch head's free "sink" pad, once.
  void link_video_head(GstPad* pad, GstElement* v_head) const;
  [[noreturn]] static void throw_process_config_type(std::string_view model, const core::Value& given);

  mutable std::mutex config_mutex_;
  std::shared_ptr<const GstBaseConfig> config_;
  FormatMap (*audio_table_)(const GstBaseConfig&) = nullptr;
  std::optional<EncoderFormatInfo> video_encoder_info_;
  std::optional<EncoderFormatInfo> audio_encoder_info_;
};

}  // namespace quor::multimodal::media_toolkit::processor::backends

template <>
struct std::hash<quor::multimodal::media_toolkit::processor::backends::EncoderFormatInfo> {
  std::size_t operator()(const quor::multimodal::media_toolkit::processor::backends::EncoderFormatInfo& info) const noexcept;
};
