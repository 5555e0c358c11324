// A data file that every plot must draw with gaps: 60 acquisitions 10 s
// apart on 5 June 2020 from 09:00:00, the 21st and 22nd failed (kkkkkk,k),
// then half an hour of pause before the last 20. s_25_med rises by 1 µS/cm
// per acquisition from 1400.
#pragma once

#include <cstdio>
#include <string>

inline std::string PausedSeriesFileText() {
    std::string text =
        "data\tora\tn\ts_25_med\tH\tT\tHW-PN=0001234\tSW-PN=0005678\tN-MAT=0000042\t"
        "k-cella=0,085\t\r\n";
    for (int i = 0; i < 60; ++i) {
        const int seconds = i * 10 + (i >= 40 ? 1800 : 0);
        char line[96];
        if (i == 20 || i == 21)
            std::snprintf(line, sizeof line,
                          "05/06/2020\t09:%02d:%02d\t%d\tkkkkkk,k\tkkkkkk,k\tkkkkkk,k\r\n",
                          seconds / 60, seconds % 60, i + 1);
        else
            std::snprintf(line, sizeof line,
                          "05/06/2020\t09:%02d:%02d\t%d\t00%04d,0\t000045,6\t000025,0\r\n",
                          seconds / 60, seconds % 60, i + 1, 1400 + i);
        text += line;
    }
    return text;
}
