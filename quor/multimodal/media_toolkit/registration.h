// The one ordered registration of the library's own component classes.
#pragma once

namespace quor::multimodal::media_toolkit {

// Registers every component class of the library, once per process and in
// their fixed order, before any other class. The registry reads, build and
// available_backends_for call it first, so nothing needs to call it by hand.
// A refused class makes it throw that error, now and on every later call.
void register_library_classes();

}  // namespace quor::multimodal::media_toolkit
