// The media toolkit package: media processing components built by class name.
// Exports, in order:
//   MediaToolkit  The contract and class registry of every component.
// The processor package (processor/processor.h) comes with it.
#pragma once

#include "quor/multimodal/media_toolkit/media_toolkit.h"
#include "quor/multimodal/media_toolkit/processor/processor.h"
