// The inference library's records.
#pragma once

#include "quor/inference/schema/attachment.h"
#include "quor/inference/schema/event_emitter.h"
#include "quor/inference/schema/lm_output.h"
#include "quor/inference/schema/message.h"
#include "quor/inference/schema/model_id.h"
#include "quor/inference/schema/response_schema.h"
