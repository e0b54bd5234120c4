// Public exception types for quor_multimodal: the root MultimodalError, its
// three families (MediaError, MediaOperationError, ComponentError) and the
// eighteen concrete errors. The diagnostics sanitiser is reached through
// quor/multimodal/exceptions/diagnostics.h.
#pragma once

#include "quor/multimodal/exceptions/backend.h"
#include "quor/multimodal/exceptions/base.h"
#include "quor/multimodal/exceptions/configuration.h"
#include "quor/multimodal/exceptions/media.h"
#include "quor/multimodal/exceptions/processing.h"
#include "quor/multimodal/exceptions/source.h"
#include "quor/multimodal/exceptions/unexpected.h"
