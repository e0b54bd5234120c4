#include "quor/multimodal/media_toolkit/processor/backends/base_gstreamer_processor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stop_token>

#include <asio/post.hpp>
#include <gst/base/gstaggregator.h>

#include "quor/core/exceptions.h"
#include "quor/core/imports.h"
#include "quor/core/logging.h"
#include "quor/core/mapped_file.h"
#include "quor/core/regex.h"
#include "quor/core/task.h"
#include "quor/core/tempfile.h"
#include "quor/core/text.h"
#include "quor/multimodal/exceptions/backend.h"
#include "quor/multimodal/media_toolkit/processor/backends/discarded_video.h"
#include "quor/multimodal/media_toolkit/processor/backends/plugging_hold.h"
#include "quor/multimodal/utils/gst_utils.h"

namespace quor::multimodal::media_toolkit::processor::backends {
namespace {

constexpr std::string_view MODULE = "quor_multimodal.media_toolkit.processor.backends.base_gstreamer_processor";
// The optional package whose absence GST_AVAILABLE reports (and tests hide).
const std::string GST_PACKAGE = "gi";

constexpr std::string_view MISSING_ELEMENT =
    "Failed to create GStreamer element '{}'. Please ensure GStreamer plugins are correctly installed.";
constexpr std::string_view PIN_NOT_REGISTERED =
    "Pinned {} encoder '{}' is not available in the GStreamer registry. Please install the required plugin.";
constexpr std::string_view PIN_MUXER_MISSING = "Pinned {} encoder '{}' requires muxer '{}' which is not available.";
constexpr std::string_view PIN_UNMAPPED = "Pinned {} encoder '{}' has no known format mapping. Available encoders: {}";
constexpr std::string_view NO_ENCODER =
    "No suitable {} encoder found. Checked: {}. Please ensure GStreamer plugins (good, bad, ugly) and gst-libav are "
    "installed.";
constexpr std::string_view TIMED_OUT =
    "GStreamer pipeline timed out after {} seconds{}. The input may be too long, corrupted, or the pipeline stalled.";
constexpr std::string_view NO_EXTRACT_MUXER =
    "No muxer for audio extraction: neither a muxer name nor a selected audio encoder is given.";
constexpr int MAX_NAME_ATTEMPTS = 100;
// The bus message by which a stop request wakes the bus wait.
constexpr const char* STOP_MESSAGE = "quor-run-stop";

core::Logger& module_logger() {
  static const std::shared_ptr<core::Logger> logger = core::LoggerManager().get_logger(std::string(MODULE));
  return *logger;
}

// GStreamer is linked in, so the probe asks the library itself for its major
// version; nothing is initialised.
bool probe_gstreamer() {
  static const bool available = [] {
    guint major = 0, minor = 0, micro = 0, nano = 0;
    gst_version(&major, &minor, &micro, &nano);
    if (major == 1) return true;
    module_logger().error("GStreamer not available");
    return false;
  }();
  return available;
}

std::string names_repr(const FormatMap& map) {
  std::vector<std::string> names;
  names.reserve(map.size());
  for (const auto& row : map) names.push_back("'" + row.first + "'");
  return "[" + core::join(names, ", ") + "]";
}

std::string window_text(const std::pair<double, double>& w) {
  return fmt::format("[{:.3f}s \u2013 {:.3f}s]", w.first, w.second);
}

std::string element_name(GstElement* element) {
  gchar* name = gst_element_get_name(element);
  std::string out = name ? name : "";
  g_free(name);
  return out;
}

std::string head(const std::string& text, std::size_t n) { return text.substr(0, std::min(n, text.size())); }

void set_state_null(GstElement* element) { gst_element_set_state(element, GST_STATE_NULL); }

// One pad's hand-over: `handled` makes sure the handler sees it once, whether
// the caps were there at "pad-added" or came with a later "notify::caps".
struct PadWatch {
  std::shared_ptr<BaseGstreamerProcessor::PadHandler> handler;
  bool skip_linked = true;
  std::atomic<bool> handled{false};
};

void hand_over(GstPad* pad, PadWatch& watch) {
  CapsRef caps(gst_pad_get_current_caps(pad));
  if (!caps) return;
  if (watch.skip_linked && gst_pad_is_linked(pad)) return;
  if (watch.handled.exchange(true)) return;
  try {
    (*watch.handler)(pad);
  } catch (const std::exception& e) {
    // An exception must not cross GStreamer's C frames.
    module_logger().warning("Pad handler failed: %s", std::string(e.what()));
  }
}

void on_pad_caps(GstPad* pad, GParamSpec*, gpointer data) { hand_over(pad, *static_cast<PadWatch*>(data)); }

// Connects "notify::caps" first, then looks at the current caps, so caps
// that arrive in between are not missed.
void watch_pad(GstPad* pad, std::shared_ptr<BaseGstreamerProcessor::PadHandler> handler, bool skip_linked) {
  auto* watch = new PadWatch{std::move(handler), skip_linked};
  g_signal_connect_data(pad, "notify::caps", G_CALLBACK(on_pad_caps), watch,
                        [](gpointer data, GClosure*) { delete static_cast<PadWatch*>(data); }, GConnectFlags(0));
  hand_over(pad, *watch);
}

void on_pad_added(GstElement*, GstPad* pad, gpointer data) {
  watch_pad(pad, *static_cast<std::shared_ptr<BaseGstreamerProcessor::PadHandler>*>(data), true);
}

struct AutoplugContext {
  const BaseGstreamerProcessor* self;
  AudioMode mode;
  GstElement* mux = nullptr;  // set once the recipe has made it
};

// Whether one of `mux`'s sink templates takes `caps` as they stand: every
// field it asks for (rate and channels included) present and in its range.
bool muxer_takes(GstElement* mux, GstCaps* caps) {
  for (const GList* l = gst_element_class_get_pad_template_list(GST_ELEMENT_GET_CLASS(mux)); l; l = l->next) {
    auto* templ = static_cast<GstPadTemplate*>(l->data);
    if (GST_PAD_TEMPLATE_DIRECTION(templ) != GST_PAD_SINK) continue;
    CapsRef accepted(gst_pad_template_get_caps(templ));
    if (gst_caps_is_subset(caps, accepted.get())) return true;
  }
  return false;
}

gboolean on_autoplug_continue(GstElement*, GstPad*, GstCaps* caps, gpointer data) {
  const auto* ctx = static_cast<const AutoplugContext*>(data);
  if (ctx->self->_should_autoplug_continue(caps, ctx->mode)) return TRUE;
  // Encoded audio the muxer cannot take as it stands goes on to its parser
  // (which states rate and channels) and, still refused there (another
  // codec), to its decoder: it then reaches the muxer re-encoded instead of
  // stalling a passthrough queue the muxer never links or negotiates.
  return ctx->mux && !muxer_takes(ctx->mux, caps) ? TRUE : FALSE;
}

// Undoes a chain that could not be linked completely: releases the request
// pad it took from `downstream`, then stops and removes its elements.
void remove_chain(GstElement* pipeline, const std::vector<ElementRef>& elements, GstElement* downstream) {
  if (!elements.empty()) {
    PadRef src(gst_element_get_static_pad(elements.back().get(), "src"));
    PadRef peer(src ? gst_pad_get_peer(src.get()) : nullptr);
    if (peer) {
      gst_pad_unlink(src.get(), peer.get());
      GstPadTemplate* templ = GST_PAD_PAD_TEMPLATE(peer.get());
      if (templ && GST_PAD_TEMPLATE_PRESENCE(templ) == GST_PAD_REQUEST)
        gst_element_release_request_pad(downstream, peer.get());
    }
  }
  for (const ElementRef& element : elements) {
    if (GST_OBJECT_PARENT(element.get()) != GST_OBJECT(pipeline)) continue;
    set_state_null(element.get());
    gst_bin_remove(GST_BIN(pipeline), element.get());
  }
}

ElementRef make_required(const std::string& factory, const std::string& name) {
  ElementRef element = make_element(factory, name);
  if (!element) throw core::RuntimeError(fmt::format(MISSING_ELEMENT, factory));
  return element;
}

// Drops a decodebin pad's buffers until the seek's flush has passed it, so
// nothing from before the window reaches the muxer: a muxer that has already
// written its header cannot be flushed into a readable file.
GstPadProbeReturn hold_until_seek(GstPad*, GstPadProbeInfo* info, gpointer) {
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_FLUSH) {
    return GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_FLUSH_STOP ? GST_PAD_PROBE_REMOVE
                                                                                  : GST_PAD_PROBE_OK;
  }
  return GST_PAD_PROBE_DROP;
}

// How long a pipeline may take to reach PAUSED before its seek.
constexpr double PAUSE_WAIT_SECONDS = 10;

// An aggregator (mp4mux) applies a seek to its output segment before it hands
// the seek to its inputs; when that segment is not in the seek's format
// (mp4mux writes bytes), GStreamer asserts on it. Such an element is sought
// through its inputs instead, as it would have passed the seek on.
ElementRef aggregator_off_format(GstElement* sink, GstFormat format) {
  PadRef sink_pad(gst_element_get_static_pad(sink, "sink"));
  PadRef peer(sink_pad ? gst_pad_get_peer(sink_pad.get()) : nullptr);
  ElementRef upstream(peer ? gst_pad_get_parent_element(peer.get()) : nullptr);
  if (!upstream || !GST_IS_AGGREGATOR(upstream.get())) return nullptr;
  GstAggregator* aggregator = GST_AGGREGATOR(upstream.get());
  GST_OBJECT_LOCK(aggregator);
  const GstFormat own = GST_AGGREGATOR_PAD(aggregator->srcpad)->segment.format;
  GST_OBJECT_UNLOCK(aggregator);
  return own == format ? nullptr : std::move(upstream);
}

struct SeekDelivery {
  GstEvent* seek;
  int taken = 0;
  int refused = 0;
  void record(bool ok) { ++(ok ? taken : refused); }
};

gboolean push_seek_upstream(GstElement*, GstPad* input, gpointer data) {
  auto* delivery = static_cast<SeekDelivery*>(data);
  if (gst_pad_is_linked(input)) delivery->record(gst_pad_push_event(input, gst_event_ref(delivery->seek)));
  return TRUE;
}

// Sends `seek` (taken) upstream from every sink of `pipeline`, as the
// pipeline itself would, except into such an aggregator. True when it
// reached some element and none refused it.
bool send_seek(GstElement* pipeline, GstEvent* seek) {
  std::unique_ptr<GstEvent, decltype(&gst_event_unref)> owned(seek, &gst_event_unref);
  GstFormat format = GST_FORMAT_UNDEFINED;
  gst_event_parse_seek(seek, nullptr, &format, nullptr, nullptr, nullptr, nullptr, nullptr);
  std::vector<ElementRef> sinks;
  GstIterator* it = gst_bin_iterate_sinks(GST_BIN(pipeline));
  GValue item = G_VALUE_INIT;
  for (bool done = false; !done;) {
    switch (gst_iterator_next(it, &item)) {
      case GST_ITERATOR_OK:
        sinks.emplace_back(GST_ELEMENT(g_value_dup_object(&item)));
        g_value_reset(&item);
        break;
      case GST_ITERATOR_RESYNC:
        sinks.clear();
        gst_iterator_resync(it);
        break;
      default:
        done = true;
    }
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  SeekDelivery delivery{seek};
  for (const ElementRef& sink : sinks) {
    if (ElementRef aggregator = aggregator_off_format(sink.get(), format)) {
      gst_element_foreach_sink_pad(aggregator.get(), push_seek_upstream, &delivery);
    } else {
      delivery.record(gst_element_send_event(sink.get(), gst_event_ref(seek)));
    }
  }
  return delivery.taken > 0 && delivery.refused == 0;
}

// Branch queues decouple each branch's thread from decodebin; bounded so they
// never become a store of decoded frames. Raw video frames are the large
// buffers (12 MB each at 4K), so the video queue holds only a few.
constexpr guint VIDEO_QUEUE_BUFFERS = 4;
constexpr guint AUDIO_QUEUE_BUFFERS = 64;
constexpr guint64 BRANCH_QUEUE_TIME = GST_SECOND;

void bound_branch_queue(GstElement* queue, guint max_buffers) {
  if (!queue) return;
  g_object_set(queue, "max-size-buffers", max_buffers, "max-size-time", BRANCH_QUEUE_TIME, nullptr);
}

// Every frame thread of a video decoder holds several frames, so the
// automatic count (one per core) costs gigabytes at 4K and beyond. A fixed
// cap keeps the decoder's frames near what ffmpeg holds, at about its speed.
constexpr guint MAX_VIDEO_DECODER_THREADS = 8;

void cap_decoder_threads(GstBin*, GstBin*, GstElement* element, gpointer) {
  GstElementFactory* factory = gst_element_get_factory(element);
  const gchar* klass = factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
  if (!klass || !std::strstr(klass, "Decoder") || !std::strstr(klass, "Video")) return;
  GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), "max-threads");
  if (!spec || spec->value_type != G_TYPE_INT) return;
  const gint cap = static_cast<gint>(std::min(MAX_VIDEO_DECODER_THREADS, g_get_num_processors()));
  gint threads = 0;
  g_object_get(element, "max-threads", &threads, nullptr);
  if (threads == 0 || threads > cap) g_object_set(element, "max-threads", cap, nullptr);
}

[[noreturn]] void throw_errno(const std::string& path, int err) {
  std::string message = fmt::format("[Errno {}] {}: {}", err, std::strerror(err), core::py_repr(core::Value(path)));
  if (err == ENOENT) throw core::FileNotFoundError(message);
  if (err == EACCES || err == EPERM) throw core::PermissionError(message);
  throw core::OSError(message);
}

int open_private(const std::string& path) {
  // Readable too: a large input is filled through a shared mapping.
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// An extension such as ".mkv" or "tar.gz" is used as given when it is short
// plain text; anything that could name another folder becomes ".tmp".
std::string safe_extension(const std::string& extension) {
  static const core::Regex plain("^[A-Za-z0-9._-]{1,16}$");
  if (extension.empty() || !plain.full_match(extension) || extension.find("..") != std::string::npos) return ".tmp";
  return extension.front() == '.' ? extension : "." + extension;
}

}  // namespace

GstAvailability::operator bool() const {
  static const bool registered = [] {
    core::register_package_probe(GST_PACKAGE, &probe_gstreamer);
    return true;
  }();
  (void)registered;
  return core::is_package_available(GST_PACKAGE);
}

const ClassDescriptor& BaseGstreamerProcessor::descriptor() {
  static const ClassDescriptor d = describe_class<BaseGstreamerProcessor>(
      "quor.multimodal.media_toolkit.processor.backends.base_gstreamer_processor", "BaseGstreamerProcessor");
  return d;
}

const ClassDescriptor& BaseGstreamerProcessor::require_gstreamer(const ClassDescriptor& cls) {
  if (!GST_AVAILABLE) {
    throw exceptions::MediaBackendUnavailableError(
        {.backend = "GStreamer", .next_step = "Install GStreamer and the required plugins."});
  }
  return cls;
}

BaseGstreamerProcessor::BaseGstreamerProcessor(Setup setup) {
  const char* flag = std::getenv("QUOR_CONFIGURE_CONDA_GST");
  const std::string value = flag ? flag : "false";
  logger().info("QUOR_CONFIGURE_CONDA_GST is set to: %s", value);
  static std::once_flag gst_once;
  std::call_once(gst_once, [&] {
    if (core::ascii_lower(value) == "true") utils::configure_gst_plugin_path();
    if (!gst_is_initialized()) gst_init(nullptr, nullptr);
  });
  config_ = setup.coerce(setup.config);
  audio_table_ = setup.audio_table;
  if (setup.enable_video) video_encoder_info_.emplace(_select_video_encoder());
  if (setup.enable_audio) audio_encoder_info_.emplace(_select_audio_encoder());
}

const std::vector<std::string>& BaseGstreamerProcessor::supported_mimetypes() const {
  static const std::vector<std::string> types{"video/*", "audio/*"};
  return types;
}

std::shared_ptr<const GstBaseConfig> BaseGstreamerProcessor::config() const {
  std::lock_guard lock(config_mutex_);
  return config_;
}

void BaseGstreamerProcessor::_replace_config(std::shared_ptr<const GstBaseConfig> config) {
  std::lock_guard lock(config_mutex_);
  config_ = std::move(config);
}

// --- Encoder choice -----------------------------------------------------------

EncoderFormatInfo BaseGstreamerProcessor::_select_encoder(const FormatMap& format_map,
                                                          const std::optional<std::string>& pinned,
                                                          std::string_view label, bool check_muxer) const {
  if (pinned && !pinned->empty()) {
    const std::string wanted = core::ascii_lower(core::py_strip(*pinned));
    for (const auto& [encoder, row] : format_map) {
      if (core::ascii_lower(encoder) != wanted) continue;
      if (!_is_element_available(encoder)) throw core::RuntimeError(fmt::format(PIN_NOT_REGISTERED, label, encoder));
      if (check_muxer && !_is_element_available(row.muxer))
        throw core::RuntimeError(fmt::format(PIN_MUXER_MISSING, label, encoder, row.muxer));
      logger().info("Using pinned %s encoder: '%s'", std::string(label), encoder);
      return {encoder, row.muxer, row.extension, row.mime};
    }
    if (!_is_element_available(*pinned)) throw core::RuntimeError(fmt::format(PIN_NOT_REGISTERED, label, *pinned));
    throw core::RuntimeError(fmt::format(PIN_UNMAPPED, label, *pinned, names_repr(format_map)));
  }
  for (const auto& [encoder, row] : format_map) {
    if (!_is_element_available(encoder)) continue;
    if (!_is_encoder_runtime_usable(encoder)) {
      logger().debug(
          "Encoder '%s' is registered but failed the runtime usability check (hardware may be unavailable), skipping.",
          encoder);
      continue;
    }
    if (check_muxer && !_is_element_available(row.muxer)) {
      logger().debug("Encoder '%s' available but muxer '%s' is not, skipping.", encoder, row.muxer);
      continue;
    }
    logger().info("Auto-selected %s encoder: '%s'", std::string(label), encoder);
    return {encoder, row.muxer, row.extension, row.mime};
  }
  throw core::RuntimeError(fmt::format(NO_ENCODER, label, names_repr(format_map)));
}

EncoderFormatInfo BaseGstreamerProcessor::_select_video_encoder() const {
  return _select_encoder(_VIDEO_FORMAT_MAP, config()->video_encoder, "video");
}

EncoderFormatInfo BaseGstreamerProcessor::_select_audio_encoder() const {
  std::shared_ptr<const GstBaseConfig> cfg = config();
  const FormatMap table = audio_table_ ? audio_table_(*cfg) : _AUDIO_FORMAT_MAP;
  return _select_encoder(table, cfg->audio_encoder, "audio", true);
}

void BaseGstreamerProcessor::throw_process_config_type(std::string_view model, const core::Value& given) {
  const std::string type = given.type_name();
  if (given.as_instance<ProcessorProcessConfig>()) {
    throw core::TypeError(
        fmt::format("process_config must be a {}, dict, or None; got {} (wrong subclass).", model, type));
  }
  throw core::TypeError(fmt::format("process_config must be a {}, dict, or None; got {}.", model, type));
}

bool BaseGstreamerProcessor::_is_element_available(const std::string& name) const {
  GstPluginFeature* feature = gst_registry_find_feature(gst_registry_get(), name.c_str(), GST_TYPE_ELEMENT_FACTORY);
  if (!feature) return false;
  gst_object_unref(feature);
  return true;
}

bool BaseGstreamerProcessor::_is_encoder_runtime_usable(const std::string& encoder_name) const {
  try {
    ElementRef element = make_element(encoder_name);
    if (!element) return false;
    const GstStateChangeReturn ready = gst_element_set_state(element.get(), GST_STATE_READY);
    set_state_null(element.get());
    return ready != GST_STATE_CHANGE_FAILURE;
  } catch (const std::exception& e) {
    logger().warning("Encoder '%s' failed runtime usability check: %s", encoder_name, std::string(e.what()));
    return false;
  }
}

std::string BaseGstreamerProcessor::_select_best_element(const std::vector<std::string>& candidates) const {
  for (const std::string& name : candidates)
    if (_is_element_available(name)) return name;
  return "";
}

// --- Running a pipeline ----------------------------------------------------------

std::int64_t BaseGstreamerProcessor::_resolve_pipeline_timeout(const TimeoutOverride& timeout_override) const {
  core::Value candidate;
  if (timeout_override) {
    candidate = *timeout_override;
  } else if (std::optional<std::int64_t> configured = config()->timeout) {
    candidate = core::Value(*configured);
  }
  if (candidate.is_int() && candidate.as_int() > 0) return candidate.as_int();
  logger().warning("Invalid timeout value (%s), using default of 300 seconds.", core::py_str(candidate));
  return DEFAULT_TIMEOUT_SECONDS;
}

void BaseGstreamerProcessor::_run_bus_loop(GstElement* pipeline, std::optional<std::pair<double, double>> seek,
                                           const TimeoutOverride& timeout_override) const {
  const std::int64_t timeout = _resolve_pipeline_timeout(timeout_override);
  // Every exit, raised or returned, leaves the pipeline in NULL.
  struct NullOnExit {
    GstElement* pipeline;
    ~NullOnExit() { set_state_null(pipeline); }
  } null_on_exit{pipeline};

  if (seek) {
    gst_element_set_state(pipeline, GST_STATE_PAUSED);
    const GstStateChangeReturn ret =
        gst_element_get_state(pipeline, nullptr, nullptr, seconds_to_clock_time(PAUSE_WAIT_SECONDS));
    if (ret == GST_STATE_CHANGE_FAILURE) throw core::RuntimeError("Pipeline failed to reach PAUSED state before seek.");
    if (ret != GST_STATE_CHANGE_SUCCESS && ret != GST_STATE_CHANGE_ASYNC && ret != GST_STATE_CHANGE_NO_PREROLL) {
      throw core::RuntimeError("Pipeline failed to reach PAUSED state: get_state() returned an unexpected result.");
    }
    const std::string failed = fmt::format("GStreamer seek to {} failed.", window_text(*seek));
    const GstClockTime start = seconds_to_clock_time(seek->first);
    GstClockTime stop = seconds_to_clock_time(seek->second);
    if (!GST_CLOCK_TIME_IS_VALID(start) || !GST_CLOCK_TIME_IS_VALID(stop)) throw core::RuntimeError(failed);
    // An end past the media stops at its end.
    gint64 duration = 0;
    if (gst_element_query_duration(pipeline, GST_FORMAT_TIME, &duration) && duration > 0)
      stop = std::min(stop, static_cast<GstClockTime>(duration));
    const auto flags = GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
    GstEvent* event = gst_event_new_seek(1.0, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET, static_cast<gint64>(start),
                                         GST_SEEK_TYPE_SET, static_cast<gint64>(stop));
    if (!send_seek(pipeline, event)) throw core::RuntimeError(failed);
    logger().debug("Seek applied: %s. Starting playback.", window_text(*seek));
  }
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstRef<GstBus> bus(gst_element_get_bus(pipeline));
  // A cancelled caller's stop is posted on the bus: the wait below wakes and
  // the pipeline goes to NULL from this thread, the one that runs it.
  GstBus* raw_bus = bus.get();
  std::stop_callback post_stop(core::current_stop_token(), [raw_bus] {
    gst_bus_post(raw_bus, gst_message_new_application(nullptr, gst_structure_new_empty(STOP_MESSAGE)));
  });
  // At most G_MAXINT64 nanoseconds past a monotonic clock's present: no wrap.
  const GstClockTime deadline = gst_util_get_timestamp() + seconds_to_clock_time(static_cast<double>(timeout));
  GstMessage* message = nullptr;
  for (;;) {
    const GstClockTime now = gst_util_get_timestamp();
    message = now < deadline ? gst_bus_timed_pop_filtered(
                                   raw_bus, deadline - now,
                                   GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_EOS | GST_MESSAGE_APPLICATION))
                             : nullptr;
    if (!message || GST_MESSAGE_TYPE(message) != GST_MESSAGE_APPLICATION) break;
    const bool stopped = gst_message_has_name(message, STOP_MESSAGE);
    gst_message_unref(message);
    if (stopped) throw core::CancelledError("GStreamer run cancelled.");
  }
  if (!message) {
    throw core::RuntimeError(fmt::format(TIMED_OUT, timeout, seek ? " while clipping " + window_text(*seek) : ""));
  }
  std::unique_ptr<GstMessage, decltype(&gst_message_unref)> owned(message, &gst_message_unref);
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    std::string text = fmt::format("GStreamer pipeline failed: {}. Debug: {}", error ? error->message : "",
                                   debug ? debug : "None");
    if (error) g_error_free(error);
    g_free(debug);
    throw core::RuntimeError(text);
  }
  logger().debug("Pipeline completed successfully (EOS received).");
}

void BaseGstreamerProcessor::_connect_decodebin_pads(GstElement* decodebin, PadHandler handler) const {
  // The handler lives as long as decodebin's signal connection.
  auto* shared = new std::shared_ptr<PadHandler>(std::make_shared<PadHandler>(std::move(handler)));
  g_signal_connect_data(decodebin, "pad-added", G_CALLBACK(on_pad_added), shared,
                        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<PadHandler>*>(data); },
                        GConnectFlags(0));
}

std::pair<std::string, bool> BaseGstreamerProcessor::_run_file_transcode(const std::string& input_path,
                                                                         const std::string& output_path,
                                                                         std::optional<FileTranscodeOptions> options,
                                                                         const TimeoutOverride& timeout_override) const {
  const FileTranscodeOptions opts = options.value_or(FileTranscodeOptions{});
  GstElement* raw_pipeline = gst_pipeline_new(opts.name.c_str());
  gst_object_ref_sink(raw_pipeline);
  ElementRef pipeline(raw_pipeline);
  GstBin* bin = GST_BIN(raw_pipeline);

  ElementRef src = make_required("filesrc", "src");
  g_object_set(src.get(), "location", input_path.c_str(), nullptr);
  ElementRef dbin = make_required("decodebin", "dbin");
  g_signal_connect(raw_pipeline, "deep-element-added", G_CALLBACK(cap_decoder_threads), nullptr);
  hold_pulls_while_plugging(raw_pipeline);
  // Lives until the pipeline is released at the end of this call.
  AutoplugContext autoplug{this, opts.audio_mode};
  if (opts.audio_mode == AudioMode::PASSTHROUGH) {
    g_signal_connect(dbin.get(), "autoplug-continue", G_CALLBACK(on_autoplug_continue), &autoplug);
  }
  ElementRef sink = make_required("filesink", "sink");
  g_object_set(sink.get(), "location", output_path.c_str(), nullptr);

  std::string out_path = output_path;
  ElementRef mux;
  GstElement* v_head = nullptr;
  if (opts.video_mode == VideoMode::ENCODE) {
    auto [muxer, path] = _make_muxer_and_output_path(output_path);
    if (!muxer) {
      throw core::RuntimeError(fmt::format(MISSING_ELEMENT, video_encoder_info_ ? video_encoder_info_->muxer : "mp4mux"));
    }
    mux = std::move(muxer);
    autoplug.mux = mux.get();
    out_path = std::move(path);
    g_object_set(sink.get(), "location", out_path.c_str(), nullptr);
    gst_bin_add(bin, mux.get());
    v_head = _build_video_branch(raw_pipeline, mux.get(), opts.preserve_fps, opts.target_fps);
    gst_bin_add_many(bin, src.get(), dbin.get(), sink.get(), nullptr);
    gst_element_link(src.get(), dbin.get());
    gst_element_link(mux.get(), sink.get());
  } else if (opts.audio_mode == AudioMode::EXTRACT) {
    const bool wav_direct = audio_encoder_info_ && audio_encoder_info_->encoder == "wavenc" &&
                            (!opts.muxer_name || *opts.muxer_name == "wavenc");
    if (wav_direct) {
      gst_bin_add_many(bin, src.get(), dbin.get(), sink.get(), nullptr);
      gst_element_link(src.get(), dbin.get());
    } else {
      std::string factory;
      if (opts.muxer_name && !opts.muxer_name->empty()) {
        factory = *opts.muxer_name;
      } else if (audio_encoder_info_) {
        factory = audio_encoder_info_->muxer;
      } else {
        throw core::RuntimeError(std::string(NO_EXTRACT_MUXER));
      }
      mux = make_required(factory, "mux");
      gst_bin_add_many(bin, src.get(), dbin.get(), mux.get(), sink.get(), nullptr);
      gst_element_link(src.get(), dbin.get());
      gst_element_link(mux.get(), sink.get());
    }
    discard_video_early(raw_pipeline, dbin.get());
  } else {
    throw core::RuntimeError(
        fmt::format("Unsupported transcode combination: video_mode={}", core::py_repr(core::Value(opts.video_mode.str()))));
  }

  if (opts.seek) {
    // The held pads let no buffer reach the sink before the seek, so it must
    // not wait for one to reach PAUSED.
    g_object_set(sink.get(), "async", FALSE, nullptr);
  }
  AudioLinkedFlag audio_linked;
  TranscodeRoute route{raw_pipeline, mux.get(), v_head, sink.get(), opts, &audio_linked};
  _connect_decodebin_pads(dbin.get(), [this, &route](GstPad* pad) {
    if (route.options.seek) {
      gst_pad_add_probe(pad,
                        GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST |
                                        GST_PAD_PROBE_TYPE_EVENT_FLUSH),
                        hold_until_seek, nullptr, nullptr);
    }
    _route_transcode_pad(pad, route);
  });
  _run_bus_loop(raw_pipeline, opts.seek, timeout_override);
  return {out_path, audio_linked.value.load()};
}

bool BaseGstreamerProcessor::_should_autoplug_continue(GstCaps* caps, const AudioMode& audio_mode) const {
  if (audio_mode != AudioMode::PASSTHROUGH) return true;
  if (!caps || gst_caps_get_size(caps) == 0) return true;
  const gchar* name = gst_structure_get_name(gst_caps_get_structure(caps, 0));
  return !(name && std::string_view(name).starts_with("audio/"));
}

void BaseGstreamerProcessor::_route_transcode_pad(GstPad* pad, TranscodeRoute& route) const {
  CapsRef caps(gst_pad_get_current_caps(pad));
  if (!caps) return;
  const std::string caps_str = caps_to_string(caps.get());
  logger().debug("Processing pad with caps: %s...", head(caps_str, 100));
  const FileTranscodeOptions& opts = route.options;
  if (caps_str.starts_with("video/x-raw") && opts.video_mode == VideoMode::ENCODE && route.v_head) {
    link_video_head(pad, route.v_head);
  } else if (caps_str.starts_with("video/") && opts.video_mode == VideoMode::DROP) {
    _link_pad_to_fakesink(pad, route.pipeline);
  } else if (caps_str.starts_with("audio/x-raw") && opts.audio_mode == AudioMode::EXTRACT) {
    GstElement* downstream = route.mux ? route.mux : route.file_sink;
    _link_audio_extract_branch(pad, downstream, route.pipeline, *route.audio_linked, opts.sample_rate, opts.channels);
  } else if (caps_str.starts_with("audio/") && opts.audio_mode != AudioMode::EXTRACT && route.mux) {
    _link_audio_pad(pad, caps_str, route.mux, route.pipeline, opts.audio_mode == AudioMode::REENCODE);
  } else {
    logger().debug("Ignoring stream with caps: %s...", head(caps_str, 50));
  }
}

void BaseGstreamerProcessor::link_video_head(GstPad* pad, GstElement* v_head) const {
  PadRef sink_pad(gst_element_get_static_pad(v_head, "sink"));
  if (!sink_pad) return;
  if (gst_pad_is_linked(sink_pad.get())) {
    logger().debug("Video pad already linked, skipping.");
    return;
  }
  const GstPadLinkReturn ret = gst_pad_link(pad, sink_pad.get());
  if (ret != GST_PAD_LINK_OK) {
    logger().warning("Failed to link video pad: %s", std::string(gst_pad_link_get_name(ret)));
  } else {
    logger().debug("Video stream linked successfully.");
  }
}

void BaseGstreamerProcessor::_link_pad_to_fakesink(GstPad* pad, GstElement* pipeline) const {
  ElementRef sink = make_element("fakesink");
  if (!sink) {
    logger().warning("Failed to create fakesink for discarded pad.");
    return;
  }
  g_object_set(sink.get(), "sync", FALSE, nullptr);
  gst_bin_add(GST_BIN(pipeline), sink.get());
  gst_element_sync_state_with_parent(sink.get());
  PadRef sink_pad(gst_element_get_static_pad(sink.get(), "sink"));
  gst_pad_link(pad, sink_pad.get());
  logger().debug("Pad linked to fakesink.");
}

// --- Branches ---------------------------------------------------------------------

std::optional<std::vector<ElementRef>> BaseGstreamerProcessor::_build_audio_reencode_elements(
    std::optional<std::int64_t> sample_rate, std::optional<std::int64_t> channels) const {
  std::vector<ElementRef> chain;
  chain.push_back(make_element("queue", "a_queue"));
  bound_branch_queue(chain.back().get(), AUDIO_QUEUE_BUFFERS);
  chain.push_back(make_element("audioconvert", "a_conv"));
  chain.push_back(make_element("audioresample", "a_resample"));
  ElementRef encoder = make_element(audio_encoder_info_ ? audio_encoder_info_->encoder : "voaacenc", "a_enc");
  if (!chain[0] || !chain[1] || !chain[2] || !encoder) {
    logger().warning("Failed to create one or more audio branch elements.");
    return std::nullopt;
  }
  std::vector<std::string> parts{"audio/x-raw"};
  if (sample_rate && *sample_rate != 0) parts.push_back(fmt::format("rate={}", *sample_rate));
  if (channels && *channels != 0) parts.push_back(fmt::format("channels={}", *channels));
  if (parts.size() > 1) {
    if (ElementRef filter = make_element("capsfilter", "a_caps")) {
      CapsRef caps(gst_caps_from_string(core::join(parts, ",").c_str()));
      g_object_set(filter.get(), "caps", caps.get(), nullptr);
      chain.push_back(std::move(filter));
    }
  }
  const bool mp3 = audio_encoder_info_ && audio_encoder_info_->encoder == "lamemp3enc";
  chain.push_back(std::move(encoder));
  // LAME's VBR stream has no length of its own: without a Xing/Info header
  // players estimate it from the first frames and report it short.
  if (mp3) {
    if (ElementRef xing = make_element("xingmux", "a_xing")) chain.push_back(std::move(xing));
  }
  return chain;
}

bool BaseGstreamerProcessor::_link_audio_element_chain(GstPad* pad, std::vector<ElementRef> elements,
                                                       GstElement* downstream, GstElement* pipeline) const {
  for (const ElementRef& element : elements) {
    gst_bin_add(GST_BIN(pipeline), element.get());
    gst_element_sync_state_with_parent(element.get());
  }
  auto fail = [&](const std::string& warning) {
    logger().warning(warning);
    remove_chain(pipeline, elements, downstream);
    return false;
  };
  for (std::size_t i = 0; i + 1 < elements.size(); ++i) {
    if (!gst_element_link(elements[i].get(), elements[i + 1].get())) {
      return fail(fmt::format("Failed to link {} \u2192 {}", element_name(elements[i].get()),
                              element_name(elements[i + 1].get())));
    }
  }
  if (!gst_element_link(elements.back().get(), downstream))
    return fail("Failed to link audio encoder to downstream element.");
  PadRef sink_pad(gst_element_get_static_pad(elements.front().get(), "sink"));
  if (gst_pad_link(pad, sink_pad.get()) != GST_PAD_LINK_OK) return fail("Failed to link decodebin audio pad to queue.");
  return true;
}

void BaseGstreamerProcessor::_link_audio_extract_branch(GstPad* pad, GstElement* downstream, GstElement* pipeline,
                                                        AudioLinkedFlag& audio_linked,
                                                        std::optional<std::int64_t> sample_rate,
                                                        std::optional<std::int64_t> channels) const {
  std::lock_guard lock(audio_linked.mutex);
  if (audio_linked.value.load()) {
    logger().debug("Audio branch already linked, ignoring additional pad.");
    return;
  }
  std::optional<std::vector<ElementRef>> chain = _build_audio_reencode_elements(sample_rate, channels);
  if (!chain) return;
  if (!_link_audio_element_chain(pad, std::move(*chain), downstream, pipeline)) return;
  audio_linked.value.store(true);
  logger().info("Audio branch linked successfully.");
}

GstElement* BaseGstreamerProcessor::_build_video_branch(GstElement* pipeline, GstElement* mux, bool preserve_fps,
                                                        std::optional<std::int64_t> target_fps) const {
  std::vector<ElementRef> elements;
  std::vector<std::string> factories{"queue", "videoflip", "videoconvert"};
  elements.push_back(make_element("queue", "v_queue"));
  bound_branch_queue(elements.back().get(), VIDEO_QUEUE_BUFFERS);
  // Phone video stores its turn as an orientation tag (the container's
  // display matrix); re-encoded frames are turned upright by it instead, so
  // the output plays upright everywhere and carries no matrix of its own.
  elements.push_back(make_element("videoflip", "v_flip"));
  if (elements.back()) gst_util_set_object_arg(G_OBJECT(elements.back().get()), "video-direction", "auto");
  elements.push_back(make_element("videoconvert", "v_conv"));
  const std::string encoder_factory = video_encoder_info_ ? video_encoder_info_->encoder : "x264enc";
  ElementRef encoder = make_element(encoder_factory, "v_enc");
  if (encoder_factory == "x264enc" && encoder) {
    gst_util_set_object_arg(G_OBJECT(encoder.get()), "speed-preset", "ultrafast");
    gst_util_set_object_arg(G_OBJECT(encoder.get()), "tune", "zerolatency");
  }
  if (!preserve_fps && target_fps) {
    elements.push_back(make_element("videorate", "v_rate"));
    ElementRef filter = make_element("capsfilter", "v_caps");
    if (filter) {
      CapsRef caps(gst_caps_from_string(fmt::format("video/x-raw,framerate={}/1", *target_fps).c_str()));
      g_object_set(filter.get(), "caps", caps.get(), nullptr);
    }
    elements.push_back(std::move(filter));
    factories.insert(factories.end(), {"videorate", "capsfilter"});
  }
  elements.push_back(std::move(encoder));
  factories.push_back(encoder_factory);
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (!elements[i]) throw core::RuntimeError(fmt::format(MISSING_ELEMENT, factories[i]));
    gst_bin_add(GST_BIN(pipeline), elements[i].get());
  }
  for (std::size_t i = 0; i + 1 < elements.size(); ++i) gst_element_link(elements[i].get(), elements[i + 1].get());
  gst_element_link(elements.back().get(), mux);
  return elements.front().get();
}

void BaseGstreamerProcessor::_link_audio_pad(GstPad* pad, const std::string& caps_str, GstElement* mux,
                                             GstElement* pipeline, bool force_reencode) const {
  const bool raw = caps_str.starts_with("audio/x-raw");
  if (!force_reencode && config()->audio_passthrough && !raw) {
    ElementRef queue = make_element("queue");
    if (!queue) {
      logger().warning("Failed to create audio passthrough queue.");
      return;
    }
    bound_branch_queue(queue.get(), AUDIO_QUEUE_BUFFERS);
    gst_bin_add(GST_BIN(pipeline), queue.get());
    gst_element_sync_state_with_parent(queue.get());
    PadRef sink_pad(gst_element_get_static_pad(queue.get(), "sink"));
    if (gst_pad_link(pad, sink_pad.get()) != GST_PAD_LINK_OK) {
      logger().warning("Failed to link audio pad to passthrough queue.");
      return;
    }
    if (!gst_element_link(queue.get(), mux)) {
      logger().warning("Failed to link audio passthrough queue to mux.");
      return;
    }
    logger().debug("Audio stream linked successfully (passthrough).");
  } else if (raw && audio_encoder_info_) {
    std::vector<ElementRef> chain;
    for (const std::string& factory : {std::string("queue"), std::string("audioconvert"), std::string("audioresample"),
                                       audio_encoder_info_->encoder}) {
      chain.push_back(make_element(factory));
    }
    for (const ElementRef& element : chain) {
      if (!element) {
        logger().warning("Failed to create one or more audio re-encode elements.");
        return;
      }
    }
    bound_branch_queue(chain.front().get(), AUDIO_QUEUE_BUFFERS);
    if (_link_audio_element_chain(pad, std::move(chain), mux, pipeline))
      logger().debug("Audio stream linked successfully (re-encoded).");
  } else {
    logger().debug("Ignoring unsupported audio caps: %s...", head(caps_str, 80));
  }
}

// --- Stand-alone caps routing ----------------------------------------------------------

bool BaseGstreamerProcessor::_on_autoplug_continue(GstElement*, GstPad*, GstCaps* caps) const {
  return _should_autoplug_continue(caps, config()->audio_passthrough ? AudioMode::PASSTHROUGH : AudioMode::REENCODE);
}

void BaseGstreamerProcessor::_handle_new_stream(GstPad* pad, GstElement* v_head, GstElement* mux,
                                                GstElement* pipeline) const {
  auto handler = std::make_shared<PadHandler>([this, v_head, mux, pipeline](GstPad* p) {
    CapsRef caps(gst_pad_get_current_caps(p));
    if (caps) _link_pad_by_caps(p, caps.get(), v_head, mux, pipeline);
  });
  // Routed once: a later caps change on an audio pad must not build a second chain.
  watch_pad(pad, std::move(handler), false);
}

void BaseGstreamerProcessor::_link_pad_by_caps(GstPad* pad, GstCaps* caps, GstElement* v_head, GstElement* mux,
                                               GstElement* pipeline) const {
  const std::string caps_str = caps_to_string(caps);
  logger().debug("Processing pad with caps: %s...", head(caps_str, 100));
  if (caps_str.starts_with("video/x-raw")) {
    link_video_head(pad, v_head);
  } else if (caps_str.starts_with("audio/")) {
    _link_audio_pad(pad, caps_str, mux, pipeline);
  } else {
    logger().debug("Ignoring stream with caps: %s...", head(caps_str, 50));
  }
}

// --- Temporary files -------------------------------------------------------------------

std::string BaseGstreamerProcessor::_new_uid() const { return core::uuid4().substr(0, 8); }

void BaseGstreamerProcessor::_create_private_file(const std::string& path) {
  const int fd = open_private(path);
  if (fd < 0) throw_errno(path, errno);
  ::close(fd);
}

core::Task<std::pair<std::string, std::string>> BaseGstreamerProcessor::_write_input_tempfile(
    inference::AttachmentPtr attachment) const {
  const std::string extension = safe_extension(attachment->extension);
  const std::string dir = core::temp_directory();
  std::string uid, path;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    uid = _new_uid();
    path = (std::filesystem::path(dir) / ("gst_in_" + uid + extension)).string();
    fd = open_private(path);
    // A taken name is never reused: a new random name is drawn instead.
    if (fd < 0 && (errno != EEXIST || attempt + 1 >= MAX_NAME_ATTEMPTS)) throw_errno(path, errno);
  }
  core::Bytes data = attachment->data;
  auto write = [fd, data, path] {
    std::size_t done = core::fill_own_file(fd, data.view()) ? data.size() : 0;
    int err = 0;
    while (done < data.size()) {
      const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        err = errno;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) {
      ::unlink(path.c_str());
      throw_errno(path, err);
    }
  };
  try {
    co_await core::asyncify(std::move(write));
  } catch (...) {
    // A cancelled caller is told only once the write has ended: the file it
    // wrote would stay.
    ::unlink(path.c_str());
    throw;
  }
  co_return std::pair{path, uid};
}

void BaseGstreamerProcessor::_cleanup(const std::vector<std::string>& file_paths) const {
  // Freeing a large file's blocks takes tens of milliseconds. A handle kept
  // past the unlink moves that work to its close, on the worker pool, after
  // the name is gone and the result handed over.
  std::vector<int> held;
  for (const std::string& path : file_paths) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;
    const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (::unlink(path.c_str()) != 0) {
      const int err = errno;
      logger().warning("Cleanup failed for '%s': %s", path,
                       fmt::format("[Errno {}] {}: {}", err, std::strerror(err), core::py_repr(core::Value(path))));
      if (fd >= 0) ::close(fd);
    } else if (fd >= 0) {
      held.push_back(fd);
    }
  }
  if (!held.empty()) {
    auto release = [held = std::move(held)] {
      for (int fd : held) ::close(fd);
    };
    asio::post(core::worker_pool(), std::move(release));
  }
}

std::string BaseGstreamerProcessor::_output_path_for(const std::string& output_path) const {
  if (!video_encoder_info_ || video_encoder_info_->extension == "mp4" || !output_path.ends_with(".mp4"))
    return output_path;
  return output_path.substr(0, output_path.size() - 4) + "." + video_encoder_info_->extension;
}

std::pair<ElementRef, std::string> BaseGstreamerProcessor::_make_muxer_and_output_path(
    const std::string& output_path) const {
  ElementRef mux = make_element(video_encoder_info_ ? video_encoder_info_->muxer : "mp4mux", "mux");
  return {std::move(mux), _output_path_for(output_path)};
}

// --- Processing --------------------------------------------------------------------------

bool BaseGstreamerProcessor::_should_skip_processing(const inference::Attachment&) const { return false; }

TimeoutOverride BaseGstreamerProcessor::_configured_timeout() const {
  const std::optional<std::int64_t> timeout = config()->timeout;
  return timeout ? core::Value(*timeout) : core::Value();
}

// g++ 12 misreads the frame allocator of Asio's awaitables here as a new/delete
// mismatch (the false positive core/task.h describes).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
core::Task<BaseGstreamerProcessor::StagedRun> BaseGstreamerProcessor::_run_staged(inference::AttachmentPtr attachment,
                                                                                FileTranscodeOptions options,
                                                                                std::string output_suffix,
                                                                                Precheck precheck) {
  auto [input_path, uid] = co_await _write_input_tempfile(attachment);
  const std::string output_path =
      _output_path_for((std::filesystem::path(core::temp_directory()) / ("gst_out_" + uid + output_suffix)).string());
  std::vector<std::string> paths{input_path};
  StagedRun result;
  std::exception_ptr failure;
  try {
    _create_private_file(output_path);
    paths.push_back(output_path);
    TimeoutOverride timeout_override = _configured_timeout();
    // A structured binding is captured through an initialiser (clang 14 does not capture one by name).
    auto run = [this, input_path = input_path, output_path, options, timeout_override, precheck] {
      if (precheck && !precheck(input_path)) return StagedRun{core::Bytes(), false, false};
      const bool linked = _run_file_transcode(input_path, output_path, options, timeout_override).second;
      // The output is this run's alone (made private, removed next), so its
      // pages are handed over where the sink left them, not copied.
      return StagedRun{core::map_own_file(output_path), linked, true};
    };
    result = co_await core::asyncify(std::move(run));
  } catch (...) {
    failure = std::current_exception();
  }
  _cleanup(paths);
  if (failure) std::rethrow_exception(failure);
  co_return result;
}
#pragma GCC diagnostic pop

core::Task<MediaValue> BaseGstreamerProcessor::_process(MediaValue attachment, core::Options options) {
  reject_other_options(options);
  if (auto* items = std::get_if<std::vector<inference::AttachmentPtr>>(&attachment)) {
    std::vector<inference::AttachmentPtr> results;
    results.reserve(items->size());
    for (inference::AttachmentPtr& item : *items) results.push_back(co_await _process_single(item));
    co_return results;
  }
  inference::AttachmentPtr single = std::get<inference::AttachmentPtr>(attachment);
  if (_should_skip_processing(*single)) co_return single;
  co_return co_await _process_single(single);
}

}  // namespace quor::multimodal::media_toolkit::processor::backends

std::size_t std::hash<quor::multimodal::media_toolkit::processor::backends::EncoderFormatInfo>::operator()(
    const quor::multimodal::media_toolkit::processor::backends::EncoderFormatInfo& info) const noexcept {
  std::size_t h = 0;
  for (const std::string* field : {&info.encoder, &info.muxer, &info.extension, &info.mime})
    h = h * 1000003u ^ std::hash<std::string>{}(*field);
  return h;
}
