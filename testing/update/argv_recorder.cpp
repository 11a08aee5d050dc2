// Stands in for a newly installed program: writes its arguments, one a line, to "<argv[0]>.args".
#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    std::ofstream out(std::string(argv[0]) + ".args.part");
    for (int i = 1; i < argc; ++i)
        out << argv[i] << '\n';
    out.close();
    // Renamed into place so that a reader never sees half a file.
    return std::rename((std::string(argv[0]) + ".args.part").c_str(), (std::string(argv[0]) + ".args").c_str());
}
