// set, calibrate, save, recover and iout against the simulated meter: the
// frames of the panels' buttons, the meter's ten reply characters, and the
// markers ERRORE1 and ERRORE2.
#include "CliFixture.h"

// Runs the write commands as a separate program and checks both ends: what the user sees, and the
// frames the simulated meter received, read back through Requests(). A command either prints the
// meter's answer with status 0, is refused with ERRORE2 before a frame leaves, or sends its frame
// and gives ERRORE1 when no answer comes.
TEST_F(CliTest, WritesSendTheButtonsFramesAndPrintTheReply) {
    struct Case {
        std::vector<std::string> args;
        std::string frame;
        std::string reply;  // the meter's positions 1 ... 10
    };
    // A frame is "$W", a two-digit command, the value padded to seven digits and "!": "35" becomes
    // 0000035, and an empty entry becomes zeros. The iout commands send zeros, as the command
    // number selects the current, and the answer gives it in hundredths: 4 comes back as 0000400.
    const Case cases[] = {
        {{"set", "Sigma_min", "35"}, "$W010000035!", "A010000035"},
        {{"set", "Sigma_max", "6500"}, "$W020006500!", "A020006500"},
        {{"set", "soglia_pulizia", ""}, "$W030000000!", "A030000000"},
        {{"set", "soglia_allarme", "9000"}, "$W040009000!", "A040009000"},
        {{"set", "n_medie", "10"}, "$W050000010!", "A050000010"},
        {{"set", "k_cella", "0090"}, "$W060000090!", "A060000090"},
        {{"set", "alfa_T", "0000200"}, "$W070000200!", "A070000200"},
        {{"set", "n_infinito", "1234"}, "$W220001234!", "A220001234"},
        {{"set", "Vdda", "0"}, "$W230000000!", "A230000000"},
        // Refused by the meter: its answer is shown as it comes.
        {{"set", "Sigma_min", "1"}, "$W010000001!", "N010000020"},
        {{"calibrate", "1413"}, "$W090001413!", "A090000085"},
        {{"save"}, "$W100000000!", "A100000000"},
        {{"recover"}, "$W110000000!", "A110000000"},
        {{"iout", "4"}, "$W120000000!", "A120000400"},
        {{"iout", "8"}, "$W130000000!", "A130000800"},
        {{"iout", "12"}, "$W140000000!", "A140001200"},
        {{"iout", "16"}, "$W150000000!", "A150001600"},
        {{"iout", "20"}, "$W160000000!", "A160002000"},
        {{"iout", "normal"}, "$W170000000!", "A170000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        // A new meter for each row, so that Requests() holds this command's frame alone.
        NewMeter();
        const CliResult result = RunCli(OnMeter(c.args));
        // Holds for the "N" answer too: a refusal by the meter is still a reply, so the status
        // stays 0.
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.out, c.reply + "\n");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(Requests(), std::vector<std::string>{c.frame});
    }
}

TEST_F(CliTest, RefusedEntriesPrintErrore2AndSendNothing) {
    struct Case {
        std::vector<std::string> args;
    };
    // Digits alone are accepted, seven at most. Signs, separators, spaces and exponents are
    // refused even where the number would make sense, as in "+5" or "1e3".
    const Case cases[] = {
        {{"set", "Sigma_min", "12345678"}},
        {{"set", "Sigma_min", "-5"}},
        {{"set", "alfa_T", "0.02"}},
        {{"set", "k_cella", "2,5"}},
        {{"set", "n_medie", " 5"}},
        {{"set", "n_medie", "5 "}},
        {{"set", "soglia_allarme", "+5"}},
        {{"set", "soglia_pulizia", "1e3"}},
        {{"set", "Sigma_max", "\xC3\xA9"}},  // é
        {{"set", "n_infinito", "99999999"}},
        {{"set", "Vdda", "x"}},
        {{"calibrate", "-1"}},
        {{"calibrate", "1413.5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const CliResult result = RunCli(OnMeter(c.args));
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.out, "ERRORE2\n");
        EXPECT_NE(result.err.find("Valore non valido"), std::string::npos) << result.err;
    }
    // All the rows share one meter, so this single check covers every one of them.
    EXPECT_TRUE(Requests().empty());

    // The entry is refused before the port is opened.
    const CliResult noDevice =
        RunCli({"set", "Sigma_min", "-5", "--device", "/nonexistent/tarvo-tty"});
    EXPECT_EQ(noDevice.exitStatus, 1);
    EXPECT_EQ(noDevice.out, "ERRORE2\n");
    EXPECT_EQ(noDevice.err.find("#EM1"), std::string::npos) << noDevice.err;
}

TEST_F(CliTest, SilentMeterGivesErrore1) {
    MeterFaults silent;
    silent.silent = true;
    // The fault must be set before the program starts, as the meter answers while RunCli waits.
    meter->SetFaults(silent);
    const CliResult result = RunCli(OnMeter({"set", "Sigma_min", "50"}));
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, "ERRORE1\n");
    EXPECT_EQ(result.err, "Nessuna risposta dal conducimetro (#EM9)\n");
    // The meter did receive the frame, and just once: a missing answer does not make the program
    // send it again.
    EXPECT_EQ(Requests(), std::vector<std::string>{"$W010000050!"});
}
