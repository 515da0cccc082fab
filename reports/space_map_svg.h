// A map of the image as an SVG picture for a browser: the whole image as one bar (the
// compressed area, the system BIOS, the boot block, the microcode area, the boot-block VGA area),
// and below it the compressed area as a bar with every member drawn to scale and labelled with
// its kind, name and size, the free space and the reserve before the area's end marked, and the
// members that have problems outlined in red.
#pragma once

#include <string>

#include "reports/inspection.h"

std::string space_map_svg(const ImageInspection& inspection, const std::string& image_name);
