// The processor package: the media toolkit contract and the processor families
// with selectable backends. Exports, in order:
//   MediaToolkit                The contract and class registry of every component.
//   BackendSelectableProcessor  The base of processor families with selectable backends.
// Including it registers nothing by itself: the library's classes are
// registered on the first registry use (media_toolkit/registration.h).
#pragma once

#include "quor/multimodal/media_toolkit/media_toolkit.h"
#include "quor/multimodal/media_toolkit/processor/backend_selectable_processor.h"

namespace quor::multimodal::media_toolkit::processor {

using media_toolkit::MediaToolkit;

}  // namespace quor::multimodal::media_toolkit::processor
