// What one option did, as the operations report it back to the command driver.
#pragma once

struct OptionOutcome {
    bool failed = false;          // the option is recorded as failed (for "/err")
    bool stop_requested = false;  // the run ends after this option
    bool image_changed = false;   // the RomImage was written
};
