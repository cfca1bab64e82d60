#include "IconPaths.h"

#include <juce_gui_basics/juce_gui_basics.h>

// Most shapes are Bootstrap Icons (https://icons.getbootstrap.com), used under the MIT licence:
//
//   Copyright (c) 2019-2021 The Bootstrap Authors
//
//   Permission is hereby granted, free of charge, to any person obtaining a copy of this software and
//   associated documentation files (the "Software"), to deal in the Software without restriction,
//   including without limitation the rights to use, copy, modify, merge, publish, distribute,
//   sublicense, and/or sell copies of the Software, and to permit persons to whom the Software is
//   furnished to do so, subject to the following conditions:
//
//   The above copyright notice and this permission notice shall be included in all copies or
//   substantial portions of the Software.
//
//   THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, INCLUDING BUT
//   NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND
//   NONINFRINGEMENT. IN NO EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES
//   OR OTHER LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM, OUT OF OR IN
//   CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE SOFTWARE.
//
// The word mark is our own. All are SVG path data on a 16-unit grid (the word mark 57 x 14 units).

namespace
{
// iconView: grid-fill
const char* const iconViewData =
    "M1 2.5A1.5 1.5 0 0 1 2.5 1h3A1.5 1.5 0 0 1 7 2.5v3A1.5 1.5 0 0 1 5.5 7h-3A1.5 1.5 0 0 1 1 5.5v"
    "-3zm8 0A1.5 1.5 0 0 1 10.5 1h3A1.5 1.5 0 0 1 15 2.5v3A1.5 1.5 0 0 1 13.5 7h-3A"
    "1.5 1.5 0 0 1 9 5.5v-3zm-8 8A1.5 1.5 0 0 1 2.5 9h3A1.5 1.5 0 0 1 7 10.5v3A1.5 1.5 0 0 1 5.5 15h"
    "-3A1.5 1.5 0 0 1 1 13.5v-3zm8 0A1.5 1.5 0 0 1 10.5 9h3a1.5 1.5 0 0 1 1.5 1.5v3a"
    "1.5 1.5 0 0 1-1.5 1.5h-3A1.5 1.5 0 0 1 9 13.5v-3z"
    ;

// listView: list-ul
const char* const listViewData =
    "M5 11.5a.5.5 0 0 1 .5-.5h9a.5.5 0 0 1 0 1h-9a.5.5 0 0 1-.5-.5zm0-4a.5.5 0 0 1 .5-.5h9a"
    ".5.5 0 0 1 0 1h-9a.5.5 0 0 1-.5-.5zm0-4a.5.5 0 0 1 .5-.5h9a.5.5 0 0 1 0 1h-9a.5.5 0 0 1-.5-.5zm"
    "-3 1a1 1 0 1 0 0-2 1 1 0 0 0 0 2zm0 4a1 1 0 1 0 0-2 1 1 0 0 0 0 2zm0 4a"
    "1 1 0 1 0 0-2 1 1 0 0 0 0 2z"
    ;

// queue: stack
const char* const queueData =
    "m14.12 10.163 1.715.858c.22.11.22.424 0 .534L8.267 15.34a.598.598 0 0 1-.534 0L.165 11.555a"
    ".299.299 0 0 1 0-.534l1.716-.858 5.317 2.659c.505.252 1.1.252 1.604 0l5.317-2.66zM7.733.063a"
    ".598.598 0 0 1 .534 0l7.568 3.784a.3.3 0 0 1 0 .535L8.267 8.165a.598.598 0 0 1-.534 0L"
    ".165 4.382a.299.299 0 0 1 0-.535L7.733.063zM14.12 6.576l1.715.858c.22.11.22.424 0 .534l"
    "-7.568 3.784a.598.598 0 0 1-.534 0L.165 7.968a.299.299 0 0 1 0-.534l1.716-.858 5.317 2.659c"
    ".505.252 1.1.252 1.604 0l5.317-2.659z"
    ;

// logoMark: soundwave
const char* const logoMarkData =
    "M8.5 2a.5.5 0 0 1 .5.5v11a.5.5 0 0 1-1 0v-11a.5.5 0 0 1 .5-.5zm-2 2a.5.5 0 0 1 .5.5v7a"
    ".5.5 0 0 1-1 0v-7a.5.5 0 0 1 .5-.5zm4 0a.5.5 0 0 1 .5.5v7a.5.5 0 0 1-1 0v-7a.5.5 0 0 1 .5-.5zm"
    "-6 1.5A.5.5 0 0 1 5 6v4a.5.5 0 0 1-1 0V6a.5.5 0 0 1 .5-.5zm8 0a.5.5 0 0 1 .5.5v4a.5.5 0 0 1-1 0V"
    "6a.5.5 0 0 1 .5-.5zm-10 1A.5.5 0 0 1 3 7v2a.5.5 0 0 1-1 0V7a.5.5 0 0 1 .5-.5zm12 0a"
    ".5.5 0 0 1 .5.5v2a.5.5 0 0 1-1 0V7a.5.5 0 0 1 .5-.5z"
    ;

// squareButton: three-dots
const char* const squareButtonData =
    "M3 9.5a1.5 1.5 0 1 1 0-3 1.5 1.5 0 0 1 0 3zm5 0a1.5 1.5 0 1 1 0-3 1.5 1.5 0 0 1 0 3zm5 0a"
    "1.5 1.5 0 1 1 0-3 1.5 1.5 0 0 1 0 3z"
    ;

// magnifier: search
const char* const magnifierData =
    "M11.742 10.344a6.5 6.5 0 1 0-1.397 1.398h-.001c.03.04.062.078.098.115l3.85 3.85a"
    "1 1 0 0 0 1.415-1.414l-3.85-3.85a1.007 1.007 0 0 0-.115-.1zM12 6.5a"
    "5.5 5.5 0 1 1-11 0 5.5 5.5 0 0 1 11 0z"
    ;

// settings: gear-fill
const char* const settingsData =
    "M9.405 1.05c-.413-1.4-2.397-1.4-2.81 0l-.1.34a1.464 1.464 0 0 1-2.105.872l-.31-.17c"
    "-1.283-.698-2.686.705-1.987 1.987l.169.311c.446.82.023 1.841-.872 2.105l-.34.1c"
    "-1.4.413-1.4 2.397 0 2.81l.34.1a1.464 1.464 0 0 1 .872 2.105l-.17.31c"
    "-.698 1.283.705 2.686 1.987 1.987l.311-.169a1.464 1.464 0 0 1 2.105.872l.1.34c"
    ".413 1.4 2.397 1.4 2.81 0l.1-.34a1.464 1.464 0 0 1 2.105-.872l.31.17c"
    "1.283.698 2.686-.705 1.987-1.987l-.169-.311a1.464 1.464 0 0 1 .872-2.105l.34-.1c"
    "1.4-.413 1.4-2.397 0-2.81l-.34-.1a1.464 1.464 0 0 1-.872-2.105l.17-.31c"
    ".698-1.283-.705-2.686-1.987-1.987l-.311.169a1.464 1.464 0 0 1-2.105-.872l-.1-.34zM8 10.93a"
    "2.929 2.929 0 1 1 0-5.86 2.929 2.929 0 0 1 0 5.858z"
    ;

// download: download
const char* const downloadData =
    "M.5 9.9a.5.5 0 0 1 .5.5v2.5a1 1 0 0 0 1 1h12a1 1 0 0 0 1-1v-2.5a.5.5 0 0 1 1 0v2.5a"
    "2 2 0 0 1-2 2H2a2 2 0 0 1-2-2v-2.5a.5.5 0 0 1 .5-.5zM7.646 11.854a.5.5 0 0 0 .708 0l3-3a"
    ".5.5 0 0 0-.708-.708L8.5 10.293V1.5a.5.5 0 0 0-1 0v8.793L5.354 8.146a.5.5 0 1 0-.708.708l3 3z"
    ;

// cross: x-lg
const char* const crossData =
    "M2.146 2.854a.5.5 0 1 1 .708-.708L8 7.293l5.146-5.147a.5.5 0 0 1 .708.708L8.707 8l5.147 5.146a"
    ".5.5 0 0 1-.708.708L8 8.707l-5.146 5.147a.5.5 0 0 1-.708-.708L7.293 8 2.146 2.854Z"
    ;

// latestVersion: check-lg
const char* const latestVersionData =
    "M12.736 3.97a.733.733 0 0 1 1.047 0c.286.289.29.756.01 1.05L7.88 12.01a.733.733 0 0 1-1.065.02L"
    "3.217 8.384a.757.757 0 0 1 0-1.06.733.733 0 0 1 1.047 0l3.052 3.093 5.4-6.425a"
    ".247.247 0 0 1 .02-.022Z"
    ;

// wordMark: our own block lettering "TAVRO", filled even-odd for the counters of A, R and O
const char* const wordMarkData =
    "M0 0H10V2.5H6.25V14H3.75V2.5H0Z"
    "M12 14L15.8 0H18.2L22 14H19.5L18.7 11H15.3L14.5 14ZM15.9 8.7H18.1L17 4.8Z"
    "M24 0H26.5L29 10.5L31.5 0H34L30.2 14H27.8Z"
    "M36 0H41.5A4 4 0 0 1 42.4 7.9L45.5 14H42.7L39.9 8H38.5V14H36ZM38.5 2.4H41.4A1.6 1.6 0 0 1 41.4 5.6H38.5Z"
    "M47 7A5 7 0 1 1 57 7A5 7 0 1 1 47 7ZM49.5 7A2.5 4.6 0 1 0 54.5 7A2.5 4.6 0 1 0 49.5 7Z";

juce::Path parse (const char* svgPathData, bool nonZeroWinding = true)
{
    auto path = juce::Drawable::parseSVGPath (svgPathData);
    path.setUsingNonZeroWinding (nonZeroWinding);
    return path;
}

IconSet makeIcons()
{
    IconSet icons;
    icons.iconView = parse (iconViewData);
    icons.listView = parse (listViewData);
    icons.queue = parse (queueData);
    icons.logoMark = parse (logoMarkData);
    icons.wordMark = parse (wordMarkData, false);
    icons.squareButton = parse (squareButtonData);
    icons.magnifier = parse (magnifierData);
    icons.settings = parse (settingsData);
    icons.download = parse (downloadData);
    icons.cross = parse (crossData);
    icons.latestVersion = parse (latestVersionData);
    return icons;
}
} // namespace

const IconSet IconPaths = makeIcons();
