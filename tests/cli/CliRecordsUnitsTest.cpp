// tarvo_cli records unita run as a program on an archive file prepared as
// procedures write it: the list with its heading and filters, one unit read
// whole, its record exported as JSON, and the command line's mistakes.
#include <gtest/gtest.h>

#include <QSqlDatabase>
#include <string>
#include <vector>

#include "Archive.h"
#include "CliProcess.h"
#include "Files.h"
#include "RecordJson.h"
#include "TempFolder.h"
#include "TempSettingsStore.h"
#include "UnitQueryCases.h"

namespace {

// Each case fills a fresh SQLite archive through the Archive class, then starts the program on
// that file and judges it by exit status, output streams and written files. The fixture's path
// carries the archive from SetUp to Run, which adds it to every command line, so SetUp must finish
// writing before a case calls Run. Listings are cut at their tabs here and reduced to ids for the
// filter table, while the text of a unit and its JSON are compared whole. Expected values come
// from the same unitcases samples that filled the archive.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::string::size_type start = 0, tab;
    // Empty fields are kept, so columns hold their positions: "a\t\tb" gives "a", "" and "b".
    while ((tab = line.find('\t', start)) != std::string::npos) {
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
    // The text after the last tab is added even when empty, so the result has at least one field
    // and ListedIds can take element 0 of a blank line.
    fields.push_back(line.substr(start));
    return fields;
}

class CliRecordsUnitsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(settings.Ok());
        // The count gives each case in one process its own file name, so units written by an
        // earlier case cannot turn up in a later list.
        static int archives = 0;  // one process may run several cases
        path = ProcessTempPath("unita-" + std::to_string(++archives) + ".sqlite");
        // The archive object is local to SetUp and is gone before a case starts the program on the
        // same file.
        Archive archive(QString::fromStdString(path));
        QString error;
        ASSERT_TRUE(archive.Open(error)) << error.toStdString();
        unitcases::WriteSamples(archive);
        unitcases::WriteUnit(archive, unitcases::RetestedUnit());
    }

    CliResult Run(std::vector<std::string> args) {
        // The action stays the first word after "records unita" and --db goes last. With empty
        // args the command has no action at all, which the mistakes table relies on.
        args.insert(args.begin(), {"records", "unita"});
        args.insert(args.end(), {"--db", path});
        return RunCli(args);
    }

    // The ids `records unita list` prints with `options`, after its heading.
    std::vector<std::string> ListedIds(const std::vector<std::string>& options) {
        std::vector<std::string> args{"list"};
        args.insert(args.end(), options.begin(), options.end());
        const CliResult result = Run(args);
        // An ASSERT cannot be used here, because it returns nothing and this method returns a
        // vector.
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        std::vector<std::string> ids;
        const std::vector<std::string> lines = TextLines(result.out);
        // Starts at 1 to skip the heading. A list with no units gives an empty vector, as the
        // "nothing" case expects.
        for (size_t i = 1; i < lines.size(); ++i) ids.push_back(Fields(lines[i])[0]);
        return ids;
    }

    TempSettingsStore settings;
    std::string path;
};

// Must equal the id in unitcases::RetestedUnit(), since it is expected in lists, texts and
// certificates. The cases also shorten it to test prefixes: "7C1D" for show and "7c1d2e" for
// export.
const std::string kRetested = "7c1d2e3f-4a5b-4c6d-8e9f-0a1b2c3d4e5f";

std::string Id(int sample) {
    return unitcases::SampleId(sample);
}

}  // namespace

TEST_F(CliRecordsUnitsTest, ListPrintsAHeadingAndOneLinePerUnitFilteredByItsOptions) {
    const CliResult all = Run({"list"});
    ASSERT_EQ(all.exitStatus, 0) << all.err;
    EXPECT_EQ(all.err, "");
    const std::vector<std::string> lines = TextLines(all.out);
    ASSERT_EQ(lines.size(), 8u) << all.out;
    EXPECT_EQ(lines[0],
              "identificativo\tinizio\tmatricola\tmodello\tesito\tmarginale\tprimo_passaggio\t"
              "postazione\tprocedura\tversione\tlotto");
    // The retested unit and sample 5 began at the same time: the id decides.
    const std::vector<std::string> retested = Fields(lines[1]);
    EXPECT_EQ(retested,
              (std::vector<std::string>{
                  kRetested, procedure::IsoTime(unitcases::RetestedUnit().start), "TC000777",
                  "TC-100", "CONFORME", "sì", "no", "banco-2", "Collaudo finale", "6", "L2"}));
    // The newest unit comes first, so sample 4 follows the retested unit and sample 5. Its run has
    // no end, so marginality and first pass are printed as a dash and not as "no".
    EXPECT_EQ(Fields(lines[3]),
              (std::vector<std::string>{Id(4), procedure::IsoTime(unitcases::SampleUnit(4).start),
                                        "ABX12", "TC-100", "INCOMPLETA", "—", "—", "banco-1",
                                        "Collaudo finale", "5", "L2"}));
    EXPECT_EQ(Fields(lines[7]).back(), "—");  // no batch

    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::vector<std::string> ids;
    };
    // Ids are compared in order, so each row also checks the sorting. The "%" row would return all
    // seven units if the sign worked as a wildcard. In "several together", sample 4 has the right
    // model and day but is dropped by its outcome, INCOMPLETA.
    const Case cases[] = {
        {"matricola, any part", {"--matricola", "tc00012"}, {Id(5), Id(1), Id(0)}},
        {"matricola, % as it is", {"--matricola", "%"}, {Id(2)}},
        {"model", {"--modello", "TC-200"}, {Id(3), Id(2)}},
        {"outcome as the help writes it", {"--esito", "non-conforme"}, {Id(1)}},
        {"outcome as the list writes it", {"--esito", "INCOMPLETA"}, {Id(4)}},
        {"days as the data files write them",
         {"--dal", "12/12/2026", "--al", "13/12/2026"},
         {Id(3), Id(2)}},
        {"days in ISO form", {"--al", "2026-12-10"}, {Id(0)}},
        {"station and batch", {"--stazione", "banco-1", "--lotto", "L1"}, {Id(1)}},
        {"several together",
         {"--modello", "TC-100", "--esito", "conforme", "--dal", "2026-12-14"},
         {kRetested, Id(5)}},
        {"nothing", {"--stazione", "banco-9"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ListedIds(c.options), c.ids);
    }
}

TEST_F(CliRecordsUnitsTest, ShowPrintsEveryStepAttemptAndMeasurementWithLimitsAndOutcome) {
    // The id is given as four upper-case characters, while the archive holds it in lower case: a
    // unique prefix is enough and case does not matter.
    const CliResult shown = Run({"show", "7C1D"});
    ASSERT_EQ(shown.exitStatus, 0) << shown.err;
    // The full text is fixed, including blank lines and decimal commas. In step 2 the first
    // attempt reads 4,5 mA, which is 0,5 over on a 16 mA span, or 3,125 %, and fails the limit of
    // 0,1. The second, at 0,095 %, passes but close to the limit, so it is marginal. The step
    // takes the outcome of its last attempt, and the repeat makes "Primo passaggio" no.
    const std::string expected =
        "Identificativo\t" + kRetested +
        "\n"
        "Matricola\tTC000777\n"
        "Modello\tTC-100\n"
        "Esito\tCONFORME (marginale)\n"
        "Primo passaggio\tno\n"
        "Inizio\t14/12/2026 15:00:00\n"
        "Fine\t14/12/2026 15:05:00\n"
        "Postazione\tbanco-2\n"
        "Operatore\tmario\n"
        "Lotto\tL2\n"
        "Procedura\t«Collaudo finale», versione 6\n"
        "SHA-256 della procedura\t" +
        std::string(64, 'b') +
        "\n"
        "Versione del programma\t1.4.0\n"
        "Porta\tCOM3 (/dev/ttyUSB0)\n"
        "Campione\tKCl 1413: 1413 µS/cm, lotto L2026-118, scadenza 30/06/2027, incertezza 0,5 %\n"
        "Campione\tKCl 12880: 12880 µS/cm, lotto L2026-200, scadenza 31/01/2027\n"
        "Strumento\tmultimetro: COM9, taratura valida fino al 31/03/2027\n"
        "\n"
        "Passo 1 «Identità» (identita): CONFORME\n"
        "  Tentativo 1, 15:00:01 - 15:00:02: CONFORME\n"
        "    hardware: 0000101: CONFORME\n"
        "\n"
        "Passo 2 «Uscita 4-20 mA» (uscita): CONFORME\n"
        "  Tentativo 1, 15:00:10 - 15:00:20: NON CONFORME (errore_4mA fuori dai limiti)\n"
        "    riferimento_4mA: 4,5 mA: non giudicata\n"
        "    errore_4mA: 3,125 %, limiti da -0,1 a 0,1: NON CONFORME\n"
        "    iout_4mA: —: non giudicata\n"
        "  Tentativo 2, 15:00:30 - 15:00:40: CONFORME\n"
        "    errore_4mA: 0,095 %, limiti da -0,1 a 0,1: CONFORME (marginale)\n"
        "\n"
        "Passo 3 «Serie» (serie): CONFORME\n"
        "  Tentativo 1, 15:00:50 - 15:04:50: CONFORME\n"
        "    serie 0b7e6f1c-1111-4222-8333-444455556666\n";
    EXPECT_EQ(shown.out, expected);

    // A unit whose run never ended: said, with no end and no outcome claimed.
    const CliResult incomplete = Run({"show", Id(4)});
    ASSERT_EQ(incomplete.exitStatus, 0) << incomplete.err;
    EXPECT_NE(incomplete.out.find("Esito\tincompleta: il collaudo non è arrivato alla fine"),
              std::string::npos)
        << incomplete.out;
    // The newline in the searched text makes the dash the whole value, so a time printed after it
    // would fail.
    EXPECT_NE(incomplete.out.find("Fine\t—\n"), std::string::npos) << incomplete.out;
    EXPECT_NE(incomplete.out.find("Primo passaggio\t—\n"), std::string::npos) << incomplete.out;

    // A unit that failed names the step that decided it.
    const CliResult failed = Run({"show", Id(1)});
    EXPECT_NE(failed.out.find("Esito\tNON CONFORME nel passo «Uscita 4-20 mA»\n"),
              std::string::npos)
        << failed.out;
}

TEST_F(CliRecordsUnitsTest, ExportWritesTheRecordAsTheProcedureWroteIt) {
    const std::string json = ProcessTempPath("unita-esportata.json");
    const CliResult done = Run({"export", kRetested.substr(0, 6), "--json", json});
    ASSERT_EQ(done.exitStatus, 0) << done.err;
    EXPECT_EQ(done.out, "");
    // A byte comparison with the record built straight from the sample: a field lost or changed on
    // its way through the archive shows up here.
    EXPECT_EQ(FileBytes(json), procedure::UnitRecordJson(unitcases::RetestedUnit()));

    // A unit that never ended: its record says so, with no end nor outcome.
    const CliResult incomplete = Run({"export", Id(4), "--json", json});
    ASSERT_EQ(incomplete.exitStatus, 0) << incomplete.err;
    const std::string record = FileBytes(json);
    // The search spans two lines, so it also fixes the order of the two keys and the two-space
    // indent.
    EXPECT_NE(record.find("\"esito\": null,\n  \"incompleta\": true"), std::string::npos) << record;

    // The certificate from the archive: the unit, its standard's lot, its
    // instrument's due date, as pdftotext reads them.
    const std::string pdf = ProcessTempPath("unita-esportata.pdf");
    const CliResult certificate = Run({"export", kRetested, "--pdf", pdf});
    ASSERT_EQ(certificate.exitStatus, 0) << certificate.err;
    // Needs pdftotext installed at this path; "-" sends the extracted text to standard output,
    // where Finish collects it.
    CliProcess text(std::string("/usr/bin/pdftotext"), {pdf, "-"});
    const std::string words = text.Finish(static_cast<int>(kProcessWait.count())).out;
    // Only single words are searched, so the page layout can change without breaking the case.
    for (const char* expected : {"TC000777", "L2026-118", "31/03/2027", kRetested.c_str()})
        EXPECT_NE(words.find(expected), std::string::npos) << expected << "\n" << words;
}

TEST_F(CliRecordsUnitsTest, MistakesAreSaidWithTheRecordsExitStatuses) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitStatus;
        const char* message;  // the first line of stderr
    };
    // An existing folder cannot be written as a file, which makes the last export fail.
    const std::string folder = ProcessTempFolder();
    // Status 2 marks a command line that is refused, 1 a valid command that fails on the archive
    // or the output file. "31/02/2026" has the right form but is no real day, and "0a0" begins the
    // id of more than one sample.
    const Case cases[] = {
        {"no action", {}, 2, "tarvo_cli: manca l'azione di records unita: list, show o export."},
        {"unknown action",
         {"elenco"},
         2,
         "tarvo_cli: azione sconosciuta di records unita: \"elenco\"."},
        {"bad outcome",
         {"list", "--esito", "buono"},
         2,
         "tarvo_cli: esito non valido per --esito: \"buono\" (conforme, non-conforme, errore, "
         "interrotto, incompleta)."},
        {"bad day",
         {"list", "--dal", "31/02/2026"},
         2,
         "tarvo_cli: data non valida per --dal: \"31/02/2026\" (forma GG/MM/AAAA oppure "
         "AAAA-MM-GG)."},
        {"a series' option",
         {"list", "--verdict", "conforme"},
         2,
         "tarvo_cli: l'opzione --verdict non vale per records unita list."},
        {"show without id",
         {"show"},
         2,
         "tarvo_cli: records unita show vuole l'identificativo di un'unità."},
        {"export without --json",
         {"export", kRetested},
         2,
         "tarvo_cli: records unita export vuole --json FILE o --pdf FILE."},
        {"unknown unit",
         {"show", "ffff"},
         1,
         "Archivio dei collaudi: nessuna unità con identificativo \"ffff\""},
        {"several units",
         {"show", "0a0"},
         1,
         "Archivio dei collaudi: più unità cominciano con \"0a0\": dare più cifre"},
        {"export onto a folder", {"export", kRetested, "--json", folder}, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CliResult result = Run(c.args);
        EXPECT_EQ(result.exitStatus, c.exitStatus) << result.err;
        EXPECT_EQ(result.out, "");
        if (c.message != nullptr) {
            // Only the first line is compared; without a newline, find gives npos and substr keeps
            // the whole text.
            EXPECT_EQ(result.err.substr(0, result.err.find('\n')), c.message);
        } else {
            // rfind with position 0 tests only the start of the text, so the reason after the
            // colon is left open.
            EXPECT_EQ(result.err.rfind("Impossibile scrivere " + folder + ": ", 0), 0u)
                << result.err;
        }
    }
}
