// Stands in for the serial settings panel when a test only needs the link
// connected: hands the connection procedures fixed list positions (COM1 and
// 115200 unless told otherwise), shows no box, and keeps what the boxes said
// for a test that wants to know why a connection failed.
#pragma once

#include <string>
#include <vector>

#include "SerialLink.h"

class SilentOwner : public ConnectionOwner {
public:
    explicit SilentOwner(int portChoice = 0, int baudChoice = 1)
        : m_port(portChoice), m_baud(baudChoice) {}

    void TakeChoices(int& portChoice, int& baudChoice) override {
        portChoice = m_port;
        baudChoice = m_baud;
    }
    void ShowMessage(const std::string& text, const std::string& caption, BoxIcon icon) override {
        messages.push_back(text);
        if (icon == BoxIcon::Error) error = caption + ": " + text;
    }
    void EnableConnectButtons(bool, bool) override {}

    std::vector<std::string> messages;  // the text of every box, in order
    std::string error;                  // "caption: text" of the last error box

private:
    int m_port;
    int m_baud;
};
