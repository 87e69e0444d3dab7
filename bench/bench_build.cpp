// Whole-build benchmark: line-mode inputs of 10k and 100k records through the shipped layout
// (background, logo, twelve texts, a QR code and an EAN-13 on every page).
// Each size runs in a child process so that its peak memory is its own.
//   bench_build            both sizes
//   bench_build N          one size
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "build.hpp"

namespace {

namespace fs = std::filesystem;

// A fixed-format line like the shipped sample's, varied by record number.
std::string record_line(long i) {
    char code[32];
    std::snprintf(code, sizeof code, "QM-%07ld", i);
    std::string line = code;
    line.resize(20, ' ');
    static const char* names[] = {"Camiseta de algodão orgânico", "Calça jeans reta",
                                  "Jaqueta corta-vento impermeável com capuz removível",
                                  "Meia térmica"};
    line += names[i % 4];
    line += ",azul-marinho,M," + std::to_string(10 + i % 390) + ".90,L2026" +
            std::to_string(i % 52) + ",789" + std::to_string(100000000 + i % 899999999) +
            ",Brasil,01/01/2028,500g,,,,,SKU" + std::to_string(i) +
            ",,Lavar à mão,Quellmar Têxtil,\n";
    return line;
}

int run_one(long records) {
    const fs::path dir = fs::temp_directory_path() / ("labelgen-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path input = dir / "input.txt";
    {
        std::ofstream out(input, std::ios::binary);
        for (long i = 0; i < records; ++i) out << record_line(i);
    }
    const fs::path pdf = dir / "out.pdf";
    // The layout names its images relative to its own folder.
    fs::current_path(LABELGEN_SOURCE_DIR "/data");
    const auto start = std::chrono::steady_clock::now();
    labelgen::Run run;
    run.input = input.string();
    run.layout = "layout.json";
    labelgen::build_pdf(run, pdf.string());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto bytes = fs::file_size(pdf);
    fs::remove_all(dir);
    std::printf("%8ld records  %8.3f s  %10.0f pages/s  %8.1f MiB PDF\n", records, seconds,
                static_cast<double>(records) / seconds, static_cast<double>(bytes) / 1048576.0);
    std::fflush(stdout);  // the child leaves through _Exit, which flushes nothing
    return 0;
}

int run_child(long records) {
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) std::_Exit(run_one(records));
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    std::printf("%8ld records  peak RSS %.1f MiB\n", records,
                static_cast<double>(usage.ru_maxrss) / 1024.0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) return run_child(std::atol(argv[1]));
    int rc = 0;
    for (long n : {10000L, 100000L}) rc |= run_child(n);
    return rc;
}
