// Report helpers shared by the database sources: the three-line runtime-error report (looked-up
// message texts are formatted with PrintfText).
#pragma once

#include <string>

#include "runtime/base/StringUtil.h"

// Reports three lines through the data-file services.
void ReportDatabaseError(const std::string& line1, const std::string& line2,
                         const std::string& line3);

// The location of the running script, for the reports.
std::string DatabaseScriptLocation();
