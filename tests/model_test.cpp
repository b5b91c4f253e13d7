/*
 * Checks the default configuration and its size estimates, the two weight initialisers, and how a
 * whole model is built and released. Floats are compared by their bits through bitsOf, and log
 * output entry by entry against infoLines. The full-size tensors are never built: tests use
 * smallConfig or have the first allocation refused. Ownership is followed through TestAllocator,
 * which refuses a chosen allocation and reports the order of frees; RecordingAllocator adds the
 * addresses handed out, for builds that fail and leave no model to ask.
 */
#include "model.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backends/cpu/cpu.h"
#include "support/stderr_capture.h"
#include "support/test_allocator.h"

namespace kv::model {
namespace {

using tensor::DType;
using tensor::Shape;
using tensor::Tensor;
using testing::StderrCapture;
using testing::TestAllocator;

// Copies the leading elements as raw 32-bit patterns, so that comparisons are exact to the last
// bit. The tensor must hold at least count * 4 bytes.
std::vector<uint32_t> bitsOf(const Tensor& tensor, size_t count) {
  std::vector<uint32_t> bits(count);
  std::memcpy(bits.data(), tensor.data.data(), count * sizeof(uint32_t));
  return bits;
}

// Each entry is a whole line with its prefix and newline, because it is compared with one entry of
// StderrCapture::writes(). A line logged in two pieces would not match.
std::vector<std::string> infoLines(const std::vector<std::string>& texts) {
  std::vector<std::string> lines;
  for (const std::string& text : texts) lines.push_back("info: " + text + "\n");
  return lines;
}

// These are in the order of logging. A change to the defaults has to be made here as well as in
// DefaultValues.
const std::vector<std::string> kDefaultLines = infoLines({
    "Creating default Tavrolen V3 model...",
    "  Hidden size: 7168",
    "  Layers: 61",
    "  Experts: 256",
    "  Vocab size: 129280",
    "Initializing Transformer with 61 layers",
    "Initializing tokenizer with vocab size: 129280",
});

// A configuration whose tensors are tiny, for the assembly's own paths.
ModelConfig smallConfig() {
  // Just two sizes shrink, so the embedding has 40 * 6 = 240 values while the layer and expert
  // counts in the log stay at 61 and 256.
  ModelConfig config = ModelConfig::tavrolenV3Default();
  config.vocab_size = 40;
  config.hidden_size = 6;
  return config;
}

// Passes every call on, remembering the start of each block handed out.
struct RecordingAllocator {
  Allocator inner;
  // Kept in order of allocation, so that its reverse is the release order expected after a failed
  // build.
  std::vector<const void*> allocated;

  // The returned Allocator points at this object, which must stay in place for as long as the
  // Allocator is used.
  Allocator allocator() {
    // Static because the Allocator keeps just the address of the table, which has to outlive this
    // call.
    static constexpr Allocator::VTable kVTable{alloc, resize, remap, release};
    return Allocator{this, &kVTable};
  }
  static RecordingAllocator& self(void* ctx) { return *static_cast<RecordingAllocator*>(ctx); }
  static void* alloc(void* ctx, size_t len, size_t alignment, bool zeroed) {
    const Allocator inner = self(ctx).inner;
    void* memory = inner.vtable->alloc(inner.ctx, len, alignment, zeroed);
    // A refused request gives null and is left out; otherwise the list would hold one entry more
    // than there are blocks to free.
    if (memory != nullptr) self(ctx).allocated.push_back(memory);
    return memory;
  }
  static bool resize(void* ctx, void* memory, size_t len, size_t alignment, size_t new_len) {
    const Allocator inner = self(ctx).inner;
    return inner.vtable->resize(inner.ctx, memory, len, alignment, new_len);
  }
  // A block that moves here is not added to the list, which holds only what alloc returned.
  static void* remap(void* ctx, void* memory, size_t len, size_t alignment, size_t new_len) {
    const Allocator inner = self(ctx).inner;
    return inner.vtable->remap(inner.ctx, memory, len, alignment, new_len);
  }
  static void release(void* ctx, void* memory, size_t len, size_t alignment) {
    const Allocator inner = self(ctx).inner;
    inner.vtable->free(inner.ctx, memory, len, alignment);
  }
};

TEST(ModelConfigTest, DefaultValues) {
  const ModelConfig config = ModelConfig::tavrolenV3Default();
  EXPECT_EQ(config.activation, "swiglu");
  EXPECT_EQ(config.vocab_size, 129280u);
  EXPECT_EQ(config.hidden_size, 7168u);
  EXPECT_EQ(config.intermediate_size, 18432u);
  EXPECT_EQ(config.num_layers, 61u);
  EXPECT_EQ(config.setting_u32_1, 128u);
  EXPECT_EQ(config.setting_u32_2, 128u);
  EXPECT_EQ(config.setting_u32_3, 32768u);
  EXPECT_EQ(config.num_experts, 256u);
  EXPECT_EQ(config.setting_u32_4, 8u);
  EXPECT_EQ(config.setting_u32_5, 64u);
  EXPECT_EQ(config.setting_u32_6, 128u);
  EXPECT_EQ(config.setting_u32_7, 64u);
  EXPECT_EQ(config.setting_u32_8, 128u);
  // Compared as bits, so that even a neighbouring float fails.
  EXPECT_EQ(std::bit_cast<uint32_t>(config.setting_f32_1), std::bit_cast<uint32_t>(10000.0f));
  EXPECT_EQ(std::bit_cast<uint32_t>(config.setting_f32_2), 0x358637BDu);  // nearest float to 1e-6
  EXPECT_FALSE(config.use_16bit_a);
  EXPECT_TRUE(config.use_16bit_b);
  EXPECT_EQ(ModelConfig::tavrolenV3Default(), config);
}

TEST(ModelConfigTest, Estimates) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas in the table can capture nothing.
    void (*change)(ModelConfig&);
    uint64_t parameters;
    uint64_t memory;
  };
  // Memory is 4 bytes per parameter when either flag is set and 8 when both are clear: 82035867648
  // * 4 = 328143470592, and twice that is 656286941184. The default has flag b set, which is why
  // clearing it alone doubles the figure. Dropping the experts takes away 67645734912 parameters,
  // and one more layer adds 205520896.
  const Case cases[] = {
      {"default", [](ModelConfig&) {}, 82035867648, 328143470592},
      {"both flags clear", [](ModelConfig& c) { c.use_16bit_b = false; }, 82035867648,
       656286941184},
      {"flag a alone", [](ModelConfig& c) { c.use_16bit_a = true, c.use_16bit_b = false; },
       82035867648, 328143470592},
      {"both flags", [](ModelConfig& c) { c.use_16bit_a = true; }, 82035867648, 328143470592},
      {"no experts", [](ModelConfig& c) { c.num_experts = 0; }, 14390132736, 14390132736 * 4},
      {"one layer more", [](ModelConfig& c) { c.num_layers = 62; }, 82035867648 + 205520896,
       (82035867648 + 205520896) * 4},
      {"unread settings",
       [](ModelConfig& c) {
         // All of these change at once, yet both estimates must stay at the default figures. An
         // estimate that starts to read one of them needs a row of its own.
         c.activation = "gelu";
         c.setting_u32_1 = c.setting_u32_2 = c.setting_u32_3 = c.setting_u32_4 = 1;
         c.setting_u32_5 = c.setting_u32_6 = c.setting_u32_7 = c.setting_u32_8 = 1;
         c.setting_f32_1 = c.setting_f32_2 = 3.0f;
       },
       82035867648, 328143470592},
  };
  for (const Case& c : cases) {
    // Each row starts from a fresh default, so changes do not add up from row to row.
    ModelConfig config = ModelConfig::tavrolenV3Default();
    c.change(config);
    EXPECT_EQ(estimateParameters(config), c.parameters) << c.what;
    EXPECT_EQ(estimateMemoryUsage(config), c.memory) << c.what;
  }
}

TEST(ModelConfigTest, InfoOfTheDefault) {
  // The counts must be the same as the "default" row of Estimates gives.
  const ModelInfo info = ModelInfo::init(ModelConfig::tavrolenV3Default());
  EXPECT_EQ(info.name, "Tavrolen V3");
  EXPECT_EQ(info.version, "0.1.0");
  EXPECT_EQ(info.config, ModelConfig::tavrolenV3Default());
  EXPECT_EQ(info.parameter_count, 82035867648u);
  EXPECT_EQ(info.memory_bytes, 328143470592u);
}

TEST(InitializeTest, FirstEmbeddingValues) {
  TestAllocator gpa;
  // One list serves both shapes: the leading values may not depend on the tensor's size, whether
  // it has 4 elements or 210003.
  const std::vector<uint32_t> expected = {0x3C179027, 0xBA2BDB7B, 0x3B3D1229, 0x3BE1D133};
  for (const Shape shape : {Shape::init({2, 2}), Shape::init({3, 70001})}) {
    Tensor tensor = Tensor::init(gpa.allocator(), shape, DType::f32).value();
    ASSERT_TRUE(initializeEmbedding(tensor).ok());
    EXPECT_EQ(bitsOf(tensor, 4), expected) << shape.numel();
    // A second call starts again from the seed.
    ASSERT_TRUE(tensor.fill(9.0f).ok());
    // The fill has overwritten the first run's values, so matching bits can only come from writing
    // them again.
    ASSERT_TRUE(initializeEmbedding(tensor).ok());
    EXPECT_EQ(bitsOf(tensor, 4), expected) << shape.numel();
    tensor.deinit();
  }
}

TEST(InitializeTest, FirstLinearValuesFollowTheSumOfTheFirstTwoSizes) {
  // Both sum to 136448, as [7168, 129280] does.
  TestAllocator gpa;
  // A missing second size counts as nothing: 136447 + 1 and 136448 alone give the same sum, and so
  // the same values.
  const std::vector<uint32_t> expected = {0x3A616144, 0x3A35F83A, 0x3A0177A2, 0x3A364701};
  for (const Shape shape : {Shape::init({136447, 1}), Shape::init({136448})}) {
    Tensor tensor = Tensor::init(gpa.allocator(), shape, DType::f32).value();
    ASSERT_TRUE(initializeLinear(tensor).ok());
    EXPECT_EQ(bitsOf(tensor, 4), expected) << shape.ndim;
    const std::span<const float> values = tensor.asSliceF32().value();
    const float scale = std::bit_cast<float>(0x3BD94A87u);
    // The range is half open: -scale may occur, scale itself may not. ASSERT stops at the first
    // bad value instead of reporting one failure for each of some 136000 elements.
    for (const float v : values) ASSERT_TRUE(v >= -scale && v < scale) << v;
    tensor.deinit();
  }
}

// A shape without sizes still has one element, while the sum of its sizes is 0. The call succeeds
// and that element becomes positive infinity, whose bits are 0x7F800000.
TEST(InitializeTest, LinearWithNoSizesIsInfinite) {
  TestAllocator gpa;
  Tensor tensor = Tensor::init(gpa.allocator(), Shape::init({}), DType::f32).value();
  ASSERT_TRUE(initializeLinear(tensor).ok());
  EXPECT_EQ(bitsOf(tensor, 1)[0], 0x7F800000u);
  tensor.deinit();
}

TEST(InitializeTest, OtherTypesAreRefusedAndKeepTheirBytes) {
  TestAllocator gpa;
  for (auto* initialize : {&initializeEmbedding, &initializeLinear}) {
    for (const DType dtype : {DType::f16, DType::i32, DType::x8a}) {
      Tensor tensor = Tensor::init(gpa.allocator(), Shape::init({5, 3}), dtype).value();
      // A pattern that is not zero shows up a clearing of the buffer as well as a partial write,
      // so the type has to be checked before the first byte is stored.
      std::memset(tensor.data.data(), 0x5C, tensor.data.size());
      const Result<void> outcome = initialize(tensor);
      ASSERT_FALSE(outcome.ok());
      EXPECT_EQ(outcome.error(), Error::UnsupportedOperation);
      for (const std::byte b : tensor.data) ASSERT_EQ(b, std::byte{0x5C});
      tensor.deinit();
    }
  }
}

TEST(InitializeTest, EmptyTensorSucceeds) {
  TestAllocator gpa;
  // 0 * 9 leaves no elements to write, which counts as success and not as an error.
  Tensor tensor = Tensor::init(gpa.allocator(), Shape::init({0, 9}), DType::f32).value();
  EXPECT_TRUE(initializeEmbedding(tensor).ok());
  EXPECT_TRUE(initializeLinear(tensor).ok());
  tensor.deinit();
}

// The log lines come before any tensor, so a refused first allocation shows
// them for the full default model without building it.
TEST(ModelTest, LogLinesOfTheDefaultAndFromAPath) {
  struct Case {
    const char* path;  // nullptr: loadDefault
    std::vector<std::string> lines;
  };
  std::vector<std::string> from_path =
      infoLines({"Loading Tavrolen V3 model from: /no/such/model.bin"});
  // An empty path is still a path: loadFromPath logs its line with nothing after the colon,
  // whereas nullptr stands for loadDefault, which has no such line.
  std::vector<std::string> from_empty = infoLines({"Loading Tavrolen V3 model from: "});
  from_path.insert(from_path.end(), kDefaultLines.begin(), kDefaultLines.end());
  from_empty.insert(from_empty.end(), kDefaultLines.begin(), kDefaultLines.end());
  const Case cases[] = {
      {nullptr, kDefaultLines}, {"/no/such/model.bin", from_path}, {"", from_empty}};
  for (const Case& c : cases) {
    TestAllocator gpa;
    const backend::Backend backend = backends::cpu::init(gpa.allocator());
    // With the first allocation refused, the load ends in OutOfMemory right after its log lines,
    // before any large buffer exists.
    gpa.failAllocation(1);
    // Made anew for each case and just before the load, so that it holds the lines of this load
    // alone.
    StderrCapture capture;
    const Result<Model> model = c.path == nullptr
                                    ? Model::loadDefault(gpa.allocator(), backend)
                                    : Model::loadFromPath(gpa.allocator(), c.path, backend);
    ASSERT_FALSE(model.ok());
    EXPECT_EQ(model.error(), Error::OutOfMemory);
    EXPECT_EQ(capture.writes(), c.lines);
    EXPECT_EQ(gpa.liveBlocks(), 0u);
  }
}

TEST(ModelTest, AssemblyOfASmallConfiguration) {
  TestAllocator gpa;
  // A kind other than the CPU makes it visible that build passes on the backend it was given, both
  // to the model and to its transformer.
  const backend::Backend backend =
      backend::Backend::init(gpa.allocator(), backend::BackendKind::cuda, 0);
  StderrCapture capture;
  Model model = Model::build(gpa.allocator(), smallConfig(), backend).value();
  EXPECT_EQ(capture.writes(), infoLines({
                                  "Creating default Tavrolen V3 model...",
                                  "  Hidden size: 6",
                                  "  Layers: 61",
                                  "  Experts: 256",
                                  "  Vocab size: 40",
                                  "Initializing Transformer with 61 layers",
                                  "Initializing tokenizer with vocab size: 40",
                              }));
  EXPECT_EQ(model.config, smallConfig());
  EXPECT_EQ(model.transformer.config, smallConfig());
  EXPECT_EQ(model.transformer.backend.kind, backend::BackendKind::cuda);
  EXPECT_EQ(model.tokenizer.vocab_size, 40u);
  EXPECT_EQ(model.backend.kind, backend::BackendKind::cuda);
  // Allocators are told apart by their context pointer, which here leads back to the one
  // TestAllocator.
  EXPECT_EQ(model.allocator.ctx, gpa.allocator().ctx);
  // The embedding is [vocab, hidden], the linear weight is the reverse, and the ones weight has
  // the hidden size alone. With 40 and 6 a swapped pair cannot pass unnoticed.
  EXPECT_EQ(model.token_embedding.shape.dims, Shape::init({40, 6}).dims);
  EXPECT_EQ(model.linear_weight.shape.dims, Shape::init({6, 40}).dims);
  EXPECT_EQ(model.ones_weight.shape.dims, Shape::init({6}).dims);
  EXPECT_FALSE(model.optional_weight.has_value());
  // The same bits as in FirstEmbeddingValues, so build must fill the embedding through the same
  // seeded sequence.
  EXPECT_EQ(bitsOf(model.token_embedding, 4),
            (std::vector<uint32_t>{0x3C179027, 0xBA2BDB7B, 0x3B3D1229, 0x3BE1D133}));
  // 0x3F800000 is 1.0f.
  EXPECT_EQ(bitsOf(model.ones_weight, 6), std::vector<uint32_t>(6, 0x3F800000));
  EXPECT_EQ(model.info().name, "Tavrolen V3");
  EXPECT_EQ(model.estimateParameters(), estimateParameters(smallConfig()));
  EXPECT_EQ(model.estimateMemoryUsage(), estimateMemoryUsage(smallConfig()));
  model.deinit();
  EXPECT_EQ(gpa.liveBlocks(), 0u);
  // An empty heap alone would not reveal a block given back wrongly, so bad frees are counted
  // separately.
  EXPECT_EQ(gpa.badFrees(), 0u);
}

TEST(ModelTest, ReleaseOrderWithAndWithoutTheOptionalWeight) {
  for (const bool optional : {false, true}) {
    TestAllocator gpa;
    // Keeps the log lines out of the test output; nothing reads it.
    StderrCapture quiet;
    const backend::Backend backend = backends::cpu::init(gpa.allocator());
    Model model = Model::build(gpa.allocator(), smallConfig(), backend).value();
    // Addresses are noted before deinit, while the tensors still hold them. The order of the
    // pushes is the order of release: embedding, optional weight if present, linear weight, ones
    // weight.
    std::vector<const void*> expected = {model.token_embedding.data.data()};
    if (optional) {
      // build leaves this member empty, so the test puts in a tensor from the same allocator. The
      // model then owns it, and deinit has to free it.
      model.optional_weight = Tensor::init(gpa.allocator(), Shape::init({3}), DType::f16).value();
      expected.push_back(model.optional_weight->data.data());
    }
    expected.push_back(model.linear_weight.data.data());
    expected.push_back(model.ones_weight.data.data());
    model.deinit();
    EXPECT_EQ(gpa.freeOrder(), expected) << optional;
    EXPECT_EQ(gpa.liveBlocks(), 0u);
    EXPECT_EQ(backend.kind, backend::BackendKind::cpu);
  }
}

TEST(ModelTest, RefusedAllocationReleasesWhatWasBuiltMostRecentFirst) {
  // A refusal at 3 leaves two blocks, which must be freed as second, then first. That is the
  // reverse of building, unlike deinit, which starts with the embedding.
  for (const size_t refused : {1, 2, 3}) {
    TestAllocator gpa;
    RecordingAllocator recording{gpa.allocator(), {}};
    StderrCapture capture;
    gpa.failAllocation(refused);
    const Result<Model> model =
        Model::build(recording.allocator(), smallConfig(), backends::cpu::init(gpa.allocator()));
    ASSERT_FALSE(model.ok());
    EXPECT_EQ(model.error(), Error::OutOfMemory);
    // All seven lines are out before the first tensor, so the count is the same whichever
    // allocation fails.
    EXPECT_EQ(capture.writes().size(), 7u) << "no line after the failure";
    const std::vector<const void*> newest_first(recording.allocated.rbegin(),
                                                recording.allocated.rend());
    // The refused request itself is not in the list, hence one less.
    EXPECT_EQ(recording.allocated.size(), refused - 1);
    EXPECT_EQ(gpa.freeOrder(), newest_first) << refused;
    EXPECT_EQ(gpa.liveBlocks(), 0u);
  }
}

TEST(ModelTest, DefaultRecordIsEmpty) {
  // A record that build never filled must still be fit for deinit.
  Model model{};
  EXPECT_TRUE(model.token_embedding.data.empty());
  EXPECT_TRUE(model.linear_weight.data.empty());
  EXPECT_TRUE(model.ones_weight.data.empty());
  EXPECT_FALSE(model.optional_weight.has_value());
  model.deinit();  // holds nothing, releases nothing
}

}  // namespace
}  // namespace kv::model
