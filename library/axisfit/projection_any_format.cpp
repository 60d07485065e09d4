// The axis search's six images in either format: apart from projection.cpp,
// so that axisfit, which reads HiPic files only, does not carry the TIFF
// reader.
#include "axisfit/projection.h"
#include "core/failure.h"
#include "core/messages.h"
#include "imagefile/stack.h"

namespace axisfit {

Projections load_projections_of_any_format(const char* const paths[6], std::span<const long> bounds) {
    imagefile::StackPlan plan;
    for (int k = 0; k < 6; ++k) imagefile::add_stack_file(plan, paths[k]);
    bool all_hipic = true;
    for (const imagefile::StackFile& file : plan.files)
        all_hipic = all_hipic && file.format == imagefile::ImageFormat::hipic;
    if (all_hipic) return load_projections(paths, bounds);
    image_area(plan.width(), plan.height(), bounds);  // a bad area fails before anything is read
    core::ImageRows images[6];
    core::ImageView views[6];
    imagefile::StackReader scratch;
    for (std::size_t k = 0; k < 6; ++k) {
        core::allocate_image(images[k], plan.width(), plan.height());
        imagefile::read_stack_image(plan, k, images[k].samples.get(), scratch, {});
        views[k] = images[k];
    }
    return project_all_images(views, bounds);
}

}  // namespace axisfit
