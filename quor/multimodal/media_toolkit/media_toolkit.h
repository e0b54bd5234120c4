// The abstract root of every media processing component, and the registry of
// component classes by bare class name.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quor/core/logging.h"
#include "quor/core/task.h"
#include "quor/core/value.h"
#include "quor/inference/schema/attachment.h"
#include "quor/multimodal/media_toolkit/backend_key.h"
#include "quor/multimodal/media_toolkit/class_descriptor.h"

namespace quor::multimodal::media_toolkit {

// What a component takes and returns: one attachment or an ordered list of
// them. Each subclass fixes which shape it accepts and produces.
using MediaValue = std::variant<inference::AttachmentPtr, std::vector<inference::AttachmentPtr>>;

// A component checks its input against MIME patterns and processes it
// asynchronously. The registry may be read and extended from any thread;
// whether one instance serves overlapping process calls is up to each subclass.
//
// A subclass derives virtually (`public virtual MediaToolkit`, so a class may
// join a family and a shared base at once), gives `static const
// ClassDescriptor& descriptor()` (see describe_class) and is registered with
// register_class, or in the library's own ordered registration routine. The
// concrete class passes its descriptor to this constructor.
class MediaToolkit {
 public:
  virtual ~MediaToolkit() = default;
  MediaToolkit(const MediaToolkit&) = delete;
  MediaToolkit& operator=(const MediaToolkit&) = delete;

  // --- Registry (class-level) -------------------------------------------------

  // Registers a class (the descriptor must live in static storage) after the
  // library's own classes: runs the class's registration hook, which enters
  // the bare name (TypeError "Duplicate processor class name ..." when it is
  // taken by another class; registering the same class again is a no-op that
  // keeps its position) and, for processor families, the family steps.
  static void register_class(const ClassDescriptor& descriptor);
  // Every registered class in registration order (a snapshot).
  static std::vector<const ClassDescriptor*> registry();
  // The class registered under `class_name`; ValueError "Unknown processor
  // class '{name}'. Available classes: [...]" otherwise.
  static const ClassDescriptor& registered_class(std::string_view class_name);

  // Builds the class registered under `class_name` through its
  // build_from_registry hook, handing `backend` and `options` on unchanged.
  // The unknown-class ValueError as above; the hook's errors pass through.
  static std::shared_ptr<MediaToolkit> build(std::string_view class_name,
                                             std::optional<BackendKey> backend = std::nullopt,
                                             core::Options options = {});
  // The registered class's list_available_backends: non-empty only for a
  // processor family base. The unknown-class ValueError as above.
  static std::vector<std::string> available_backends_for(std::string_view class_name);

  // The hooks of this base, which subclasses redefine under the same names.
  // Constructs `cls` from `options`, ignoring `backend`; TypeError "Can't
  // instantiate abstract class {name}" for an abstract class.
  static std::shared_ptr<MediaToolkit> build_from_registry(const ClassDescriptor& cls,
                                                           std::optional<BackendKey> backend,
                                                           core::Options options);
  // A new empty list.
  static std::vector<std::string> list_available_backends(const ClassDescriptor& cls);
  // Enters `cls` in the registry under its bare name (see register_class);
  // true when it was not registered before.
  static bool _register_subclass(const ClassDescriptor& cls);

  // --- Instance -----------------------------------------------------------------

  // The concrete class's bare name.
  const std::string& class_name() const noexcept { return class_->name; }
  // The logger named after the concrete class ("GstVideoClipProcessor").
  core::Logger& logger() const noexcept { return *logger_; }

  // Shell-style MIME patterns that process accepts; default {"*/*"}.
  virtual const std::vector<std::string>& supported_mimetypes() const;
  // Whether the attachment's MIME type is accepted: always when it is empty;
  // otherwise when some pattern matches all of it (case-sensitive).
  virtual bool is_supported(const inference::Attachment& attachment) const;

  // Checks the input (ValueError "Mimetype '{type}' is not supported by
  // {component}. Supported mimetypes: [...]" for the first unsupported item;
  // TypeError for a null attachment), then awaits _process with the same
  // input and options and returns its result.
  virtual core::Task<MediaValue> process(MediaValue attachment, core::Options options = {});
  // Awaits _process_batch with the same arguments.
  core::Task<std::vector<MediaValue>> process_batch(std::vector<MediaValue> attachments,
                                                    core::Options options = {});

 protected:
  explicit MediaToolkit(const ClassDescriptor& cls);

  // Throws for the first element (in list order) that is_supported refuses.
  void _validate_mimetype(const MediaValue& attachment) const;
  // For a _process that takes only "process_config": TypeError "_process()
  // got an unexpected keyword argument '{name}'" for the first other option.
  static void reject_other_options(const core::Options& options);
  // The component's work; options arrive exactly as given to process. The
  // base body, reached only by an explicit call, throws NotImplementedError
  // with an empty message.
  virtual core::Task<MediaValue> _process(MediaValue attachment, core::Options options) = 0;
  // Default: process on each item in turn, the next only after the previous
  // one finished; the first failure propagates and drops the results so far.
  // A redefinition must still validate every item.
  virtual core::Task<std::vector<MediaValue>> _process_batch(std::vector<MediaValue> attachments,
                                                             core::Options options);

 private:
  const ClassDescriptor* class_;
  std::shared_ptr<core::Logger> logger_;
};

namespace detail {
// Removes `cls` from the registry when it is the class registered under its
// name; a registration hook calls it to undo its own entry when a later step
// refuses the class.
void unregister_class(const ClassDescriptor& cls);
}  // namespace detail

}  // namespace quor::multimodal::media_toolkit
