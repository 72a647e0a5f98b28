// Which texts may be stored in the mode file or sent to a device as a name.
#pragma once

#include <string>

// True when `text` is valid UTF-8 (shortest forms only, no surrogates, at most U+10FFFF) and
// holds no control character (U+0000 to U+001F, U+007F to U+009F). XML 1.0 cannot carry most
// controls, and other programs reading the file or our JSON expect valid UTF-8.
bool VaxoIsStorableText(const std::string& text);
