// libxml2 reports some faults (encoding errors among them) through its generic
// error handler whatever the parse options say. The system has no output for
// them: call this on the parsing thread before each parse (the handlers are
// per thread).
#pragma once
#include <libxml/xmlerror.h>

namespace xmlquiet {
inline void DropGenericError(void*, const char*, ...) {}
inline void DropStructuredError(void*, xmlErrorPtr) {}
}  // namespace xmlquiet

inline void SilenceXmlErrors() {
  xmlSetGenericErrorFunc(nullptr, xmlquiet::DropGenericError);
  xmlSetStructuredErrorFunc(nullptr, xmlquiet::DropStructuredError);
}
