/*
 * Small helpers over the state that the options of a run share.
 */
#include "driver/run_state.h"

void mark_failed(RunState& state, OptionCode code)
{
    if (state.report_errors) {
        state.failed_options.insert(code);
    }
}

const std::string* argument_at(const RunState& state, std::size_t offset)
{
    // With five arguments, index 4 is the last one found; index 5 gives nullptr.
    std::size_t index = state.option_index + offset;
    return index < state.arguments.size() ? &state.arguments[index] : nullptr;
}

ImageEdit image_edit(RunState& state)
{
    // Nothing copies an edit back, so options change the state's own image through this.
    return ImageEdit{state.image, state.layout, state.occupied_slots};
}
