// tarvo_cli plot: the trend window's picture of a data file, drawn offscreen.
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

#include "Commands.h"
#include "PlotFile.h"
#include "PlotRender.h"

// The command line is judged in full before Qt starts or the data file is read, so a wrong output
// name ends in UsageError with nothing touched. From there on, a failure gives kExitFailed.
int RunPlot(const CliArguments& args) {
    const CommandSpec* command = FindCommand("plot");
    if (args.dataFile.empty()) return UsageError(command, "manca -o USCITA (.png o .svg).");
    const QString output = QFile::decodeName(args.dataFile.c_str());
    // Lower case lets "OUT.PNG" through, and suffix() takes what follows the last dot, so
    // "a.svg.png" counts as png.
    const QString suffix = QFileInfo(output).suffix().toLower();
    if (suffix != QLatin1String("png") && suffix != QLatin1String("svg"))
        return UsageError(command, "il file di uscita deve finire in .png o .svg.");

    // The picture needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps references to argc and argv, so these locals must live as long as it
    // does: declared first, they are destroyed after it.
    int argc = 1;
    char name[] = "tarvo_cli";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);

    const std::string& path = args.operands[0];
    std::string error;
    const trend::DataFileContents contents = trend::ReadDataFile(path, error);
    if (!error.empty()) {
        PrintLine(stderr, error);
        return kExitFailed;
    }
    // Problems in the file are only reported: the drawing goes on with the rows that could be
    // read, and stops only when there are none.
    const std::string problems = trend::ProblemsText(contents, 20);
    if (!problems.empty()) std::fputs((path + ":\n" + problems).c_str(), stderr);
    if (contents.rows.empty()) {
        PrintLine(stderr,
                  "Nessuna acquisizione leggibile in " + path + ": nessuna immagine scritta.");
        return kExitFailed;
    }
    const QString file = QFile::decodeName(path.c_str());
    std::unique_ptr<trend::FilePlot> plot =
        trend::MakeFilePlot(contents, trend::FilePlotTitle(file, contents));
    QString saveError;
    if (!trend::SaveChart(*plot->chart, QSize(args.width, args.height), output, saveError)) {
        PrintLine(stderr, saveError.toStdString());
        return kExitFailed;
    }
    if (args.verbose)
        PrintLine(stdout, std::to_string(contents.rows.size()) + " acquisizioni disegnate in " +
                              args.dataFile);
    return kExitOk;
}
