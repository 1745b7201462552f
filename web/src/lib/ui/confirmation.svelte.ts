// The page's own yes-or-no question: the confirmation dialog shows
// `question` while one is asked, and `ask` answers when the user chooses.
// It replaces the browser's `confirm()`, which the window's web view titles
// with its own address and labels in its own language.
export class Confirmation {
  question = $state<string | null>(null);
  yes_label = $state("确定");
  private settle: ((yes: boolean) => void) | null = null;

  /** Shows the question with the agreeing button's label; a question still open is answered "no" first. */
  ask(question: string, yes_label = "确定"): Promise<boolean> {
    this.answer(false);
    this.question = question;
    this.yes_label = yes_label;
    return new Promise((resolve) => {
      this.settle = resolve;
    });
  }

  /** The user's choice (closing the dialog is "no"); nothing when no question is open. */
  answer(yes: boolean): void {
    const settle = this.settle;
    this.settle = null;
    this.question = null;
    settle?.(yes);
  }
}
