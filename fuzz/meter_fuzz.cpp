// The simulated meter's side of the line from any byte stream: the request
// parser finds the same requests however the stream is cut, and the model
// answers each with nothing, the single byte "@" for "#", or a 12-byte frame
// that carries the request's code. Every code the program reads or writes is
// answered when its frame is well formed.
// Input: one byte for the size of the pieces the stream arrives in, then the
// stream.
#include <vector>

#include "CommandSet.h"
#include "FuzzInput.h"
#include "MeterSim.h"

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool AllDigits(const std::string& text) {
    for (const char c : text)
        if (!IsDigit(c)) return false;
    return true;
}

void CheckRequest(const std::string& request) {
    if (request == "#") return;
    FUZZ_CHECK(request.size() == RequestParser::kFrameBytes && request[0] == '$');
    FUZZ_CHECK(request.find_first_of("$#", 1) == std::string::npos);
}

void CheckAnswer(const MeterModel& model, const std::string& request, const std::string& answer) {
    if (request == "#") {
        FUZZ_CHECK(answer == std::string(1, kSyncAnswer));
        return;
    }
    const bool digits = IsDigit(request[2]) && IsDigit(request[3]);
    const int code = digits ? (request[2] - '0') * 10 + (request[3] - '0') : -1;
    const bool wellFormed = digits && request[11] == '!';
    const std::string value = request.substr(4, 7);
    if (answer.empty()) {
        // Silence only for what the program never sends.
        FUZZ_CHECK(!(wellFormed && request[1] == 'R' && FindReadCommand(code)));
        FUZZ_CHECK(
            !(wellFormed && request[1] == 'W' && FindWriteCommand(code) && AllDigits(value)));
        return;
    }
    FUZZ_CHECK(answer.size() == RequestParser::kFrameBytes);
    FUZZ_CHECK(wellFormed && answer[0] == '$' && answer.compare(2, 2, request, 2, 2) == 0 &&
               answer[11] == '!');
    const std::string answered = answer.substr(4, 7);
    if (request[1] == 'R') {
        FUZZ_CHECK(answer[1] == 'D' && answered == model.ValueText(code));
        const bool stack = code >= 24 && code <= 30;
        FUZZ_CHECK(stack ? AllDigits(answered.substr(0, 3)) && answered[3] == '/' &&
                               AllDigits(answered.substr(4))
                         : AllDigits(answered));
    } else {
        FUZZ_CHECK(request[1] == 'W' && (answer[1] == 'A' || answer[1] == 'N'));
        FUZZ_CHECK(AllDigits(value) && AllDigits(answered));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    const std::size_t piece = 1 + input.Byte() % 16;
    const std::string stream = input.Bytes();

    RequestParser whole;
    std::vector<std::string> requests;
    whole.Feed(stream.data(), stream.size(), requests);

    RequestParser pieces;
    std::vector<std::string> pieceRequests;
    for (std::size_t at = 0; at < stream.size(); at += piece)
        pieces.Feed(stream.data() + at, std::min(piece, stream.size() - at), pieceRequests);
    FUZZ_CHECK(pieceRequests == requests && pieces.InFrame() == whole.InFrame());

    MeterModel model(1);
    for (const std::string& request : requests) {
        CheckRequest(request);
        model.Advance(0.1);
        CheckAnswer(model, request, model.Answer(request));
    }
    return 0;
}
