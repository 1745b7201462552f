// Puts the focus on the element once it is in the document: the field a
// screen's user types into first. Used as an attachment (`{@attach focus_on_mount}`).
export function focus_on_mount(element: HTMLElement): void {
  element.focus();
}
