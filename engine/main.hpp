// The label engine's public face for the front ends, by concern: errors, a run and its
// listener, records, the layout, drawing, and the build.
#pragma once

#include "build.hpp"
#include "element_kinds.hpp"
#include "drawing.hpp"
#include "errors.hpp"
#include "layout.hpp"
#include "record.hpp"
#include "run.hpp"
