// The abstract base of processor families whose work interchangeable backends do.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quor/multimodal/media_toolkit/media_toolkit.h"

namespace quor::multimodal::media_toolkit::processor {

// A family base derives from this class (virtually, as every component does)
// and declares `using Family = <itself>;`; each concrete backend below it
// declares `static inline const std::optional<BackendKey> BACKEND = ...;` and,
// for the family default, `static constexpr bool IS_DEFAULT = true;`. A
// class between them that stays abstract needs neither. Registering a backend
// enters it in its family's backend table; callers then build by the family's
// name and a backend key (or the family default).
//
// Class-level operations take the descriptor of the class they act on. The
// tables are safe to read from any thread; instances add no state.
class BackendSelectableProcessor : public virtual MediaToolkit {
 public:
  using Family = BackendSelectableProcessor;
  static inline const std::optional<BackendKey> BACKEND = std::nullopt;
  static constexpr bool IS_DEFAULT = false;

  static const ClassDescriptor& descriptor();

  // A new instance of the backend registered under `backend`, or of the
  // family default when `backend` is absent or an empty text, constructed
  // from `options`. ValueError "Unknown backend '{key}' for '{class}'.
  // Available backends: [...]" when there is no such backend (or no default).
  static std::shared_ptr<MediaToolkit> build(const ClassDescriptor& cls,
                                             std::optional<BackendKey> backend = std::nullopt,
                                             core::Options options = {});
  // For a family base, build; for any other class, MediaToolkit's hook.
  static std::shared_ptr<MediaToolkit> build_from_registry(const ClassDescriptor& cls,
                                                           std::optional<BackendKey> backend,
                                                           core::Options options);
  // The family's backend keys in registration order, as texts.
  static std::vector<std::string> list_backends(const ClassDescriptor& cls);
  // list_backends for a family base; empty for every other class.
  static std::vector<std::string> list_available_backends(const ClassDescriptor& cls);
  // Whether `processor_cls` derives directly from this class.
  static bool is_family_base(const ClassDescriptor& processor_cls);
  // The family base of `cls`; `cls` itself for a family base and for this class.
  static const ClassDescriptor& _get_family_base(const ClassDescriptor& cls);
  // The family's backend table (keys as declared) and its default key.
  static std::vector<std::pair<BackendKey, const ClassDescriptor*>> _backends(const ClassDescriptor& cls);
  static std::optional<BackendKey> _default_backend(const ClassDescriptor& cls);

  // MediaToolkit's registration, then the family steps: a family base gets
  // an empty table; a concrete class joins its family under BACKEND
  // (TypeError "{class} must define class variable BACKEND to be
  // auto-registered under family {family}."; ValueError "Duplicate backend
  // ..." for a taken key; ValueError "Duplicate IS_DEFAULT=True ..." for a
  // second declared default; TypeError when the family base is not
  // registered). A refused class is removed again from both tables.
  static bool _register_subclass(const ClassDescriptor& cls);

 protected:
  BackendSelectableProcessor() {}
};

}  // namespace quor::multimodal::media_toolkit::processor
