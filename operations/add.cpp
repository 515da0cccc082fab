#include "operations/add.h"

#include "platform/console.h"

namespace {

OptionOutcome refuse_add(const AddRequest& request)
{
    console_report_failure("Adding " + request.rom_file_name + " is not supported by this version");
    OptionOutcome outcome;
    outcome.failed = true;
    return outcome;
}

}  // namespace

OptionOutcome add_component(const AddRequest& request, std::FILE*, std::FILE*, const ImageLayout&)
{
    return refuse_add(request);
}

OptionOutcome insert_member(const AddRequest& request, std::FILE*, std::FILE*, const ImageLayout&)
{
    return refuse_add(request);
}
