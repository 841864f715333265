// The variant templates of the Direct3D 9 built-in shaders: every switch combination expanded in
// order with its own lines and name, and malformed templates refused with the file and line; and
// the pack tool itself, which refuses a template its assembler cannot take and writes nothing.
#include "tools/d3d9shaders/ShaderTemplate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ProgramRun.h"
#include "TempFolder.h"

namespace {

using velk::d3d9shaders::ExpandedShader;
using velk::d3d9shaders::ExpandTemplate;
namespace fs = std::filesystem;

// Joins the variant names in the order they came, each followed by a space, so one string
// comparison checks names, order and count together. The expected strings therefore end in a space
// too.
std::string Names(const std::vector<ExpandedShader>& shaders) {
    std::string out;
    for (const ExpandedShader& s : shaders) out += s.name + " ";
    return out;
}

// Three values of `kind` times two of `ch` give six variants. The switch declared first changes
// slowest, so index 3 is `kind` 1 with `ch` b.
TEST(ShaderTemplate, ExpandsEveryCombinationInOrderWithItsOwnLines) {
    const std::string text =
        "// a comment line stays\n"
        "#switch kind 0 1 2\n"
        "#switch ch a b\n"
        "#set twice = kind == 2 || ch == \"b\"\n"
        "#output s{kind}_{ch}.pso\n"
        "ps_2_0\n"
        "#if kind == 0\n"
        "zero\n"
        "#elif kind == 1 && !twice\n"
        "one\n"
        "#else\n"
        "other\n"
        "#if twice\n"
        "nested\n"
        "#endif\n"
        "#endif\n"
        "end\n";
    // The second argument is only a label here: the text is passed in directly, and no file named
    // t.asm is written.
    const std::vector<ExpandedShader> s = ExpandTemplate(text, "t.asm");
    EXPECT_EQ(Names(s), "s0_a.pso s0_b.pso s1_a.pso s1_b.pso s2_a.pso s2_b.pso ");
    // Fatal on a wrong count, because the lines below index up to 5.
    ASSERT_EQ(s.size(), 6u);
    // The directive lines leave nothing behind, not even an empty line: the #switch, #set and
    // #output lines between the comment and ps_2_0 are gone from the source.
    const std::string head = "// a comment line stays\nps_2_0\n";
    EXPECT_EQ(s[0].source, head + "zero\nend\n");
    // `twice` is true here because `ch` is b, but `kind == 0` has already taken the first branch,
    // so the #else with its nested #if is never reached.
    EXPECT_EQ(s[1].source, head + "zero\nend\n");
    EXPECT_EQ(s[2].source, head + "one\nend\n");
    // `kind` is 1, yet `ch` b makes `twice` true. The #elif fails, the #else writes "other", and
    // the nested #if adds its line.
    EXPECT_EQ(s[3].source, head + "other\nnested\nend\n");
    EXPECT_EQ(s[5].source, head + "other\nnested\nend\n");
}

TEST(ShaderTemplate, ComparesNumbersAsNumbersAndLeavesOutVariantsWithoutAName) {
    const std::string text =
        "#switch n 2 10\n"
        "#switch r 0 1\n"
        "#if n < 9 && !r\n"
        "#output small{n}\n"
        "#elif n >= 10 && r != 0\n"
        "#output big{n}_reversed\n"
        "#endif\n"
        "x\n";
    // Compared as text, "10" would sort before "9" and the variant with `n` 10 and `r` 0 would be
    // named small10. As numbers, only (2, 0) meets the first condition and only (10, 1) the
    // second. The other two combinations reach no #output and drop out of the result.
    EXPECT_EQ(Names(ExpandTemplate(text, "t.asm")), "small2 big10_reversed ");
    // A template without switches is one variant.
    EXPECT_EQ(Names(ExpandTemplate("#output only.vso\nvs_2_0\n", "t.asm")), "only.vso ");
}

TEST(ShaderTemplate, WritesLoopsOutWithTheirExpressionsBeforeTheSwitchesApply) {
    const std::string text =
        "#switch n 1 2\n"
        "#output s{n}\n"
        "#for bank 6 8\n"
        "#if {bank} == 6 || n == 2\n"
        "#for c x y\n"
        "mad r1, v{bank}.{c}, v{bank + 1}.{c}, c{15 + 7 * (bank - 6)}\n"
        "#endfor\n"
        "#endif\n"
        "#endfor\n"
        "end {n}\n";
    // The #if inside the loop needs a value for `bank` on each pass, so the loops have to be
    // written out before the conditions are decided for a variant.
    const std::vector<ExpandedShader> s = ExpandTemplate(text, "t.asm");
    ASSERT_EQ(s.size(), 2u);
    const std::string six = "mad r1, v6.x, v7.x, c15\nmad r1, v6.y, v7.y, c15\n";
    // For bank 8 the constant register is 15 + 7 * (8 - 6) = 29; for bank 6 the product is zero
    // and it stays 15.
    const std::string eight = "mad r1, v8.x, v9.x, c29\nmad r1, v8.y, v9.y, c29\n";
    // Outside a loop a brace is worked out over the variant's switches.
    EXPECT_EQ(s[0].source, six + "end 1\n");
    // With `n` 2 the condition holds for both banks, while with `n` 1 it holds only for bank 6.
    EXPECT_EQ(s[1].source, six + eight + "end 2\n");
    // Every written-out line keeps the number of its line in the template.
    EXPECT_EQ(s[1].lines, (std::vector<int>{6, 6, 6, 6, 10}));
}

TEST(ShaderTemplate, NamesRegistersInALineByTheVariantsSets) {
    const std::string sets =
        "#switch model 2 3\n"
        "#output s{model}\n"
        "#if model == 2\n"
        "#set OUT = \"oD0\"\n"
        "#else\n"
        "#set OUT = \"o1\"\n"
        "#endif\n"
        "mov {OUT}, r{model + 1}\n";
    // The #set lines stand inside the branches of an #if, so each variant sees only the value from
    // the branch it takes.
    const std::vector<ExpandedShader> s = ExpandTemplate(sets, "t.asm");
    ASSERT_EQ(s.size(), 2u);
    // `OUT` is put in as its text without the quotes, while `model + 1` is worked out as a number:
    // 2 + 1 gives r3.
    EXPECT_EQ(s[0].source, "mov oD0, r3\n");
    EXPECT_EQ(s[1].source, "mov o1, r4\n");
}

// Each case holds one mistake, and its message need only occur somewhere in the exception's text.
// Cases that give just "t.asm:2:" fix the line but leave the wording free. A block left open is
// reported at the line that opened it, not at the end of the template.
TEST(ShaderTemplate, RefusesMalformedTemplatesNamingFileAndLine) {
    struct Case {
        const char* name;
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"a misspelt switch", "#switch a 0 1\n#if b == 1\n#endif\n#output x{a}\n", "t.asm:2:"},
        {"an unclosed #if", "#switch a 0\n#output x\n#if a\nline\n", "t.asm:3: #if without #endif"},
        {"#else without #if", "#output x\n#else\n", "t.asm:2: #else without #if"},
        {"#endif without #if", "#output x\n#endif\n", "t.asm:2: #endif without #if"},
        {"a second #else", "#output x\n#if 1\n#else\n#else\n#endif\n", "t.asm:4: a second #else"},
        {"an unknown directive", "#output x\n#define y\n", "t.asm:2: unknown directive #define"},
        {"a piece that is not there", "#output x\n#include no-such.inc\n",
         "t.asm:2: cannot read #include no-such.inc"},
        {"a switch without values", "#switch a\n#output x\n", "t.asm:1:"},
        {"a switch twice", "#switch a 0\n#switch a 1\n#output x\n", "t.asm:2: a second #switch"},
        {"two variants with one name", "#switch a 0 1\n#output x\n", "two variants are named x"},
        {"a name from nowhere", "#output x{b}\n", "t.asm:1:"},
        {"a bad expression", "#output x\n#if (1\n#endif\n", "t.asm:2:"},
        {"#set without a value", "#set a\n#output x\n", "t.asm:1: #set needs"},
        {"two outputs in one variant", "#output x\n#output y\n", "t.asm:2: a second #output"},
        {"an unclosed #for", "#output x\n#for a 1\nline\n", "t.asm:2: #for without #endfor"},
        {"#endfor without #for", "#output x\n#endfor\n", "t.asm:2: #endfor without #for"},
        {"a loop without values", "#output x\n#for a\n#endfor\n", "t.asm:2: #for needs"},
        {"a loop inside its namesake", "#output x\n#for a 1\n#for a 2\n#endfor\n#endfor\n",
         "t.asm:3: a #for inside"},
        {"arithmetic on a word", "#output x\n#for a w\nv{a + 1}\n#endfor\n", "t.asm:3:"},
        {"a misspelt name in a line", "#switch a 0\n#output x\nmov {b}, r0\n", "t.asm:3:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reaching the line after the call means the template was accepted. That failure is not
        // fatal, so the remaining cases still run.
        try {
            ExpandTemplate(c.text, "t.asm");
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(ShaderTemplate, IncludesAPieceBesideTheTemplateAsItsOwnLines) {
    velk::test::TempFolder folder("velk_shader_template_include");
    const fs::path dir = folder.path();
    // The stream is a temporary that closes at the end of the statement, so the piece is fully on
    // disk before the template is expanded.
    std::ofstream(dir / "test.inc") << "#if WHICH == 1\ncompare\n#else\ndefault\n#endif\n";
    std::ofstream(dir / "bad.inc") << "#switch c 0 1\n";
    // The full path is passed instead of a bare name because the pieces are looked for beside the
    // template.
    const std::string file = (dir / "t.asm").string();
    const std::string text =
        "#switch a 0 1\n"
        "#output s{a}\n"
        "#set WHICH = a\n"
        "first\n"
        "#include test.inc\n"
        "last\n";
    const std::vector<ExpandedShader> s = ExpandTemplate(text, file);
    ASSERT_EQ(s.size(), 2u);
    // The piece's directives follow the includer's switches and sets; its lines are reported at
    // the #include line.
    EXPECT_EQ(s[0].source, "first\ndefault\nlast\n");
    EXPECT_EQ(s[1].source, "first\ncompare\nlast\n");
    EXPECT_EQ(s[1].lines, (std::vector<int>{4, 5, 6}));
    try {
        ExpandTemplate("#output x\n#include bad.inc\n", file);
        ADD_FAILURE() << "a piece with a switch of its own was taken";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(file + ":2: bad.inc: no #switch"), std::string::npos)
            << e.what();
    }
}

// Runs the real tool three times in one folder: with a template that does not assemble, with that
// template removed, and with a bad code table entry. The order matters, since each run builds on
// the folder the one before left.
TEST(ShaderPackTool, RefusesWhatItCannotAssembleAndWritesNothing) {
    velk::test::TempFolder folder("velk_d3d9_shaders_tool");
    const fs::path shaders = folder.path() / "shaders";
    fs::create_directories(shaders / "filter");
    // A good template lies beside the bad one, so the missing pack shows that a single failure
    // holds back the whole output.
    std::ofstream(shaders / "good.asm") << "#output good.pso\nps_2_0\nmov oC0, c0\n";
    std::ofstream(shaders / "bad.asm") << "#output bad.pso\nps_2_0\nnosuchop r0, c0\n";
    program_run::Result run =
        program_run::Run(folder.path(), VELK_D3D9_SHADERS_TOOL, "shaders pack.cpp", 60, "");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.errors.find("bad.asm"), std::string::npos) << run.errors;
    EXPECT_FALSE(fs::exists(folder.path() / "pack.cpp"));

    // Without the bad template the pack is written, with an empty filter folder and no codes.
    fs::remove(shaders / "bad.asm");
    // The same output name can be used again, because the check above showed that the refused run
    // left no file there.
    run = program_run::Run(folder.path(), VELK_D3D9_SHADERS_TOOL, "shaders pack.cpp", 60, "");
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    std::ifstream in(folder.path() / "pack.cpp");
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const char* name :
         {"kD3D9ShaderArchiveText", "kD3D9ShaderCodeTableText", "kD3D9FilterProgramArchiveText"})
        EXPECT_NE(text.find(name), std::string::npos) << name;

    // A code table entry must be named by its number.
    fs::create_directories(shaders / "codes");
    std::ofstream(shaders / "codes" / "c.asm") << "#output 512\nps_2_0\nmov oC0, c0\n";
    // A new output name is needed: pack.cpp exists from the successful run, so only a fresh name
    // can show that this run wrote nothing.
    run = program_run::Run(folder.path(), VELK_D3D9_SHADERS_TOOL, "shaders pack2.cpp", 60, "");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.errors.find("512"), std::string::npos) << run.errors;
    EXPECT_FALSE(fs::exists(folder.path() / "pack2.cpp"));
}

}  // namespace
