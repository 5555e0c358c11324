// Reading a procedure file (TOML) into a Procedure, with every check that
// keeps a typo from passing silently, and the checks made before a unit's
// test starts.
#pragma once

#include <string>
#include <vector>

#include "Procedure.h"

namespace procedure {

// Reads and checks the file at `path`. On success fills `procedure` (with
// the file's SHA-256) and returns true. Otherwise returns false with one
// "FILE:LINE:COLUMN: reason" line per problem in `errors`, in Italian; a
// missing key is placed at the table that lacks it.
bool LoadProcedure(const std::string& path, Procedure& procedure, std::vector<std::string>& errors);
// The same from the file's bytes `text`; `path` names it in the errors, and
// pictures and data folders are found beside it.
bool ParseProcedure(const std::string& text, const std::string& path, Procedure& procedure,
                    std::vector<std::string>& errors);

// Why a unit's test may not start today: a standard or an instrument the
// steps use is past its date, or `serialNumber` is empty or does not match
// the procedure's rule. Empty when it may start.
std::vector<std::string> StartProblems(const Procedure& procedure, const std::string& serialNumber,
                                       const Date& today);

// SHA-256 of `bytes`, lower-case hex.
std::string Sha256Hex(const std::string& bytes);

}  // namespace procedure
