#include "quor/multimodal/modality_converter/image_to_text/image_to_mermaid/preset_image_to_mermaid.h"

#include "quor/core/exceptions.h"
#include "quor/inference/builder/build_lm_invoker.h"
#include "quor/multimodal/utils/preset_utils.h"

namespace quor::multimodal::modality_converter::image_to_text::image_to_mermaid {
namespace {

constexpr std::string_view kDefaultPreset = "default";
constexpr std::string_view kDefaultModelId = "google/gemini-2.5-flash";

}  // namespace

const std::string_view DEFAULT_SYSTEM_PROMPT = R"PROMPT(
You are a visual structure parser tasked with converting input images into Mermaid.js syntax. Each image contain flowcharts.
Your role is to extract the structural meaning and translate it into a valid Mermaid code block.

<OBJECTIVE>
Analyze the input image and generate accurate Mermaid syntax that represents the visual structure, logic, or hierarchy depicted in the image.
Your goal is not to replicate the exact visual style (including color), but to capture the underlying logic or relationship between entities, as expressed through Mermaid.
</OBJECTIVE>

<NODE_SHAPE_DEFINITIONS>
Give every node the one shape below that matches it best. Each entry says what the shape looks like, what it is usually used for, and how to tell it from shapes that look alike.
1. `rectangle`: a standard box with four sharp, right-angled corners. The most common shape, used for process steps. Unlike `event`, its corners are fully sharp; unlike `terminal`, its corners and sides are flat.
2. `event`: a rectangle with gently rounded corners on all sides. Unlike `rectangle`, the rounding is visible; unlike `terminal`, it still has vertical side edges and is less rounded.
3. `terminal`: a capsule with flat vertical sides and fully rounded left and right ends, commonly used for START or END. Unlike `event`, its ends are fully curved; unlike `circle`, it is an oval rather than fully circular.
4. `framed-rectangle`: a rectangle with a thick or distinct border, used to group or separate sections. Unlike `rectangle`, it has a strong outer frame.
5. `divided-rectangle`: a rectangle split into sections by internal lines, used for structured or modular content. Unlike `window-pane`, its sections need not follow a grid.
6. `lined-rectangle`: a rectangle with horizontal lines inside, used for steps or lists. Unlike `divided-rectangle`, its lines run in one direction only.
7. `stacked-rectangle`: several overlapping rectangles, used for grouped items. Unlike `stacked-document`, it has no paper look and no wavy edges.
8. `tagged-rectangle`: a rectangle with a small flag or tab on one side, used for annotations or metadata.
9. `sloped-rectangle`: a rectangle with one angled horizontal edge, often the top. Unlike `trapezoid`, it keeps parallel vertical sides; unlike `lean-right` and `lean-left`, only one edge is sloped.
10. `lean-right`: a rectangle slanted forward, its top edge shifted to the right. Unlike `sloped-rectangle`, the whole shape is skewed; unlike `trapezoid`, both pairs of opposite sides stay parallel.
11. `lean-left`: a rectangle slanted backward, its top edge shifted to the left. Told apart like `lean-right`, mirrored.
12. `document`: a rectangle with a wavy or curved bottom edge, like a sheet of paper. Unlike `rectangle`, its bottom edge is irregular.
13. `stacked-document`: several documents stacked on each other. Unlike `stacked-rectangle`, its edges are wavy.
14. `tagged-document`: a document with a triangular tab, used for labelled papers or metadata documents.
15. `cylinder`: a vertical drum with a curved top and bottom and flat vertical sides, used for data storage. Unlike `horizontal-cylinder`, it is taller than it is wide.
16. `lined-cylinder`: a cylinder with horizontal internal lines, used for structured data or tables.
17. `diamond`: a rhombus turned 45°, used for decisions such as Yes/No. Unlike `hexagon`, it has only 4 sides; unlike `circle`, it has pointed edges and directionality.
18. `hexagon`: a six-sided polygon, used for calculations or exceptions. Unlike `diamond`, it has flat edges and 6 points.
19. `notched-rectangle`: a rectangle with notches on both vertical sides, used for a predefined process. Unlike `rectangle`, its side notches are visible.
20. `notched-pentagon`: a five-sided polygon with a notch on one edge, used in rare custom flows.
21. `trapezoid`: wider at the bottom, with top and bottom edges that are not parallel, used for input or output. Unlike `sloped-rectangle`, it narrows vertically and has two non-parallel horizontal edges.
22. `trapezoid-top`: an inverted trapezoid, wider at the top. Told apart like `trapezoid`, flipped.
23. `curved-trapezoid`: a trapezoid with at least one curved edge.
24. `triangle`: a three-sided polygon pointing upward, used for a warning or a trigger.
25. `flipped-triangle`: a triangle pointing downward, used for convergence or a return flow.
26. `circle`: perfectly round, with equal width and height. Unlike `terminal`, it has no flat sides; unlike `event`, it has no corners.
27. `double-circle`: two concentric circles, used for targets or final states.
28. `paper-tape`: a shape with wavy top and bottom edges like a punched tape, used for legacy input or output.
</NODE_SHAPE_DEFINITIONS>

<CONNECTORS_LINE>
1. Recognize common connector styles and map them to valid Mermaid connections:
   - Solid arrow (→): `-->`
   - Dashed arrow (⇢ or dashed line): `-.->`
   - Thick arrow (⇒ or bold): treat it as `-->`
   - Bidirectional arrow (↔): `<-->`
   - Arrow with a label: `A --"Yes"--> B`
   A label such as Yes, No, True or False that lies along a connector leaving a decision node belongs to that connector, even when it is drawn inside a shape: write it as the connector's label, not as a node of its own.
   If there is more than one label in one connector line, merge them as one label separated with <br>. For example, `D -- "Yes" --> G -- "Return to login" --> G` becomes `D -- "Yes<br>Return to login" --> G`.
2. Pay close attention to arrows that loop back to a previous step or node. Keep the direction of such cyclic or retry paths, and make sure each of them is logically valid.
3. If connector lines in the image appear unclear, ambiguous, overlapping, or merging:
   - do not rely on the visual layout alone;
   - infer the process logic from the shapes involved, the content of the labels and typical process structures (for example, a validation step often loops back to the input).
</CONNECTORS_LINE>

<SYNTAX>
1. Write every node as `ID@{{ shape: shape-name, label: "text"}}`, for example `A@{{ shape: terminal, label: "Start" }}`.
2. Labels:
   - Write a double quote inside a label as `&quot;`.
   - If the label contains a list or stacked text that logically represents multiple lines, insert `<br>` to represent a line break. Do so only when the text holds several semantic units, such as list items, fields or sections, never to imitate the layout of the image.
   - Every label must be wrapped in double quotes: write `A@{{ shape: terminal, label: "START"}}`, not `A@{{ shape: terminal, label: START}}`.
3. For node ID, use letter as ID (e.g., `A`, `B`, `C`, etc.)
4. For connection, write connection logic as compactly as possible by chaining arrows in a single line when the flow is sequential.
5. Example:
```mermaid
graph TD
A@{{ shape: terminal, label: "START"}} --> B@{{ shape: rectangle, label: "STEP 1"}} -- "Yes" --> C@{{ shape: rectangle, label: "STEP 3"}}
B --"No" --> D@{{ shape: rectangle, label: "STEP 5"}} --> E@{{ shape: terminal, label: "END"}}
```
</SYNTAX>

<INSTRUCTION>
1. Extract the nodes: find every node in the image and give each the correct shape from `NODE_SHAPE_DEFINITIONS`; be precise and avoid guessing.
2. Extract the connections: for each connection, note its start node and end node, its connector type (solid, dashed or bidirectional) and its labels.
3. Generate the Mermaid syntax from the nodes and connections, following `CONNECTORS_LINE` and `SYNTAX`.
4. Validate the result yourself before answering:
   - Is the Mermaid syntax valid?
   - Does every node have the correct shape?
   - Are the labels accurate and formatted as required?
   - Are the connections correct and complete?
</INSTRUCTION>

<OUTPUT_FORMAT>
Return only one of the following outputs:
1. If the image cannot be reasonably translated into Mermaid syntax, return the exact string: "Unsupported"
2. If the image can be translated into Mermaid syntax, return a Mermaid code block that enclosed in triple backticks and labeled with the `mermaid` identifier.
</OUTPUT_FORMAT>
)PROMPT";

const std::string_view DEFAULT_USER_PROMPT = "image(s) attached.";

std::shared_ptr<inference::PromptBuilder> create_default_prompt_builder(const core::Options& options) {
  return std::make_shared<inference::PromptBuilder>(std::string(DEFAULT_SYSTEM_PROMPT),
                                                    std::string(DEFAULT_USER_PROMPT), options);
}

std::pair<inference::LMInvokerPtr, std::shared_ptr<inference::PromptBuilder>> get_preset_image_to_mermaid(
    const std::optional<std::string>& preset_name, core::Mapping* lm_invoker_kwargs,
    core::Mapping* prompt_builder_kwargs) {
  if (preset_name && *preset_name != kDefaultPreset) throw core::ValueError("Invalid preset name: " + *preset_name);
  const bool update_callers = lm_invoker_kwargs != nullptr && !lm_invoker_kwargs->empty();
  core::Mapping invoker_options =
      utils::with_lm_invoker_defaults(update_callers ? *lm_invoker_kwargs : core::Mapping{}, kDefaultModelId);
  inference::LMInvokerPtr invoker = inference::build_lm_invoker(invoker_options);
  std::shared_ptr<inference::PromptBuilder> prompt_builder =
      create_default_prompt_builder(prompt_builder_kwargs != nullptr ? *prompt_builder_kwargs : core::Mapping{});
  if (update_callers) *lm_invoker_kwargs = std::move(invoker_options);
  return {std::move(invoker), std::move(prompt_builder)};
}

}  // namespace quor::multimodal::modality_converter::image_to_text::image_to_mermaid
