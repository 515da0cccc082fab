/*
 * Holds the run's shared codec settings and restores the default file name.
 */
#include "lzh/codec_settings.h"

CodecSettings codec_settings;

void reset_member_file_name()
{
    codec_settings.member_file_name = std::string(default_member_file_name);
}
