/*
 * Lays the attribute fields out little-endian in a fixed order, then cuts or zero-fills the result
 * to the declared size, so a smaller size drops the last fields and a larger one adds zero bytes
 * after them.
 */
#include "test_support/capture/pea.hpp"

#include "test_support/capture/byte_writer.hpp"

namespace corvane::test {

std::string pea_t::bytes() const
{
    byte_writer_t all;
    all.u32_le(type).u32_le(size);
    all.u64_le(config).u64_le(sample_period).u64_le(sample_type).u64_le(read_format).u64_le(flag_bits);
    all.u32_le(wakeup_watermark).u32_le(bp_type);
    all.u64_le(config1).u64_le(config2).u64_le(branch_sample_type).u64_le(sample_regs_user);
    all.u32_le(sample_stack_user).u32_le(static_cast<std::uint32_t>(clockid));
    all.u64_le(sample_regs_intr);
    all.u32_le(aux_watermark).u16_le(sample_max_stack).u16_le(reserved2);
    all.u32_le(aux_sample_size).u32_le(reserved3);
    all.u64_le(sig_data).u64_le(config3);
    std::string result = all.data();
    result.resize(size, '\0');
    return result;
}

}
