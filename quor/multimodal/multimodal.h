// The quor_multimodal package provides multimodal components for Gen AI
// applications.
//
// It implements the modality conversion and media preprocessing infrastructure
// used throughout the QUOR ecosystem and converts between media modalities
// (image, audio, video) and text. The builder functions are the recommended
// entry point for all application code: build_modality_converter for any
// image, audio or video to text converter, build_media_toolkit for a media
// preprocessing component such as an audio extractor, video segmenter or
// keyframe extractor.
//
// Units:
//   builder               Recommended entry point. Factory functions for
//                         constructing converters and media toolkit components.
//   constants             Enumerations, constants and shared configuration values.
//   media_toolkit         Processors, segmenters and keyframe extractors for
//                         media preprocessing.
//   modality_converter    Base classes and concrete implementations for modality
//                         conversion (image, audio, video to text).
//   modality_transformer  Base classes for modality transformation operations.
//   schema                Data models and result schemas for multimodal operations.
//   utils                 Utility functions for media processing.
//
//   Modality  Converter base class  Media preprocessing
//   Image     BaseImageToText       none
//   Audio     BaseAudioToText       AudioExtractionProcessor
//   Video     BaseVideoToText       BaseSegmenter, BaseKeyframeExtractor
//
// This header includes the umbrella header of each unit present.
#pragma once

#include "quor/multimodal/constants.h"
#include "quor/multimodal/media_toolkit/package.h"
#include "quor/multimodal/schema/schema.h"
