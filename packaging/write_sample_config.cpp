// Writes the sample configuration of the release packages from the agent's
// own parameter table, so that the two cannot differ.
//
//     qrn_sample_config OUTPUT

#include "quorin_agent/agent_params.h"

#include "qrncommon/common.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }
    std::string sample;
    std::string error;
    if (agent_config_sample(sample, error) != SUCCEED) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return 1;
    }
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const bool written = std::fwrite(sample.data(), 1, sample.size(), out) == sample.size();
    if (std::fclose(out) != 0 || !written) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
