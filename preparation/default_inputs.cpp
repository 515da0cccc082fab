#include "preparation/default_inputs.h"

std::string_view missing_default_input_name(std::uint8_t option_code)
{
    switch (option_code) {
    case 5:
        return "i:\\eprom\\D4LOGO.BMP";
    case 10:
        return "ACPITBL.BIN";
    case 12:
        return "i:\\eprom\\vsa66.bin";
    case 14:
        return "SMI.BIN";
    default:
        return {};
    }
}

DefaultInput open_default_input(std::uint8_t, const std::string&, const ImageLayout&)
{
    return DefaultInput{};
}
