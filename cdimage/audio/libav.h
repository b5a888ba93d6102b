// libavformat and libavcodec, loaded when they are first needed: they bring more than a hundred other
// libraries with them, which a host that meets no APE file should not have to wait for.
#pragma once

#include "platform/library.h"

#include <optional>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace NISO {

/// The functions that we call, under their own names.
struct Libav : NPlatform::FunctionTable {
#define LIBAV_FUNCTION(name) decltype(::name)* name = Find<decltype(::name)>(#name)
    LIBAV_FUNCTION(av_find_input_format);
    LIBAV_FUNCTION(av_frame_alloc);
    LIBAV_FUNCTION(av_frame_free);
    LIBAV_FUNCTION(av_freep);
    LIBAV_FUNCTION(av_log_set_level);
    LIBAV_FUNCTION(av_malloc);
    LIBAV_FUNCTION(av_packet_alloc);
    LIBAV_FUNCTION(av_packet_free);
    LIBAV_FUNCTION(av_packet_unref);
    LIBAV_FUNCTION(av_read_frame);
    LIBAV_FUNCTION(av_seek_frame);
    LIBAV_FUNCTION(avcodec_alloc_context3);
    LIBAV_FUNCTION(avcodec_find_decoder);
    LIBAV_FUNCTION(avcodec_flush_buffers);
    LIBAV_FUNCTION(avcodec_free_context);
    LIBAV_FUNCTION(avcodec_open2);
    LIBAV_FUNCTION(avcodec_parameters_to_context);
    LIBAV_FUNCTION(avcodec_receive_frame);
    LIBAV_FUNCTION(avcodec_send_packet);
    LIBAV_FUNCTION(avformat_alloc_context);
    LIBAV_FUNCTION(avformat_close_input);
    LIBAV_FUNCTION(avformat_index_get_entry);
    LIBAV_FUNCTION(avformat_open_input);
    LIBAV_FUNCTION(avio_alloc_context);
    LIBAV_FUNCTION(avio_context_free);
#undef LIBAV_FUNCTION
};

/// Nothing when they are not installed. Once loaded they stay, and their log is off for the whole process.
const std::optional<Libav>& GetLibav();

} // namespace NISO
