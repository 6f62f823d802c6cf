// The progress report every long operation takes.
#pragma once
#include <functional>

// Given the fraction done (0.0 to 1.0); answers whether to go on. May be null
// wherever it is accepted.
using ProgressCallback = std::function<bool(float)>;
